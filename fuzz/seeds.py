#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/TARGET/), shaped by the bug classes
the parsers must survive: zero, odd and wrapping lengths, a HOB past the end of the list,
sections shorter than their header, a Length below 36 or past the section, a valid checksum
over a false length. Run from the repository with the compiled tables in build/default/acpi."""
import json
import pathlib
import struct
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"
TABLES = ROOT / "build" / "default" / "acpi"

PLATFORM_INFO = bytes.fromhex("41CC2A1E6AE23D48AFC7A056C34E087B")  # the GUID, as laid out
HANDOFF, GUID_HOB, MEMORY, END = 0x0001, 0x0004, 0x0002, 0xFFFF


def hob(kind, length, payload=b""):
    return struct.pack("<HHI", kind, length, 0) + payload


def record(size, board=0x0A, pmic=2):
    data = bytearray(size)
    if size > 2:
        data[2] = board
    for i in range(4):
        if 0xA9 + i < size:
            data[0xA9 + i] = (pmic >> (8 * i)) & 0xFF
    return bytes(data)


def guid_hob(data):
    length = (24 + len(data) + 7) & ~7
    return hob(GUID_HOB, length, PLATFORM_INFO + data + bytes(length - 24 - len(data)))


def guid_hob_named(name, data):
    length = (24 + len(data) + 7) & ~7
    return hob(GUID_HOB, length, name + data + bytes(length - 24 - len(data)))


def handoff(end_offset, length=56):
    # EfiEndOfHobList as an offset from the list's start: the harness lays the list out there.
    body = struct.pack("<II", 9, 0) + bytes(32) + struct.pack("<Q", end_offset)
    return hob(HANDOFF, length, body[: length - 8] if length >= 8 else b"")


def hob_seeds():
    info = guid_hob(record(0xC0))
    good = handoff(56 + len(info)) + info + hob(END, 8)
    return {
        "valid-list": good,
        "no-handoff": info + hob(END, 8),
        "zero-length": hob(MEMORY, 0) + info + hob(END, 8),
        "odd-length": hob(MEMORY, 12, bytes(4)) + info + hob(END, 8),
        "wrapping-length": hob(MEMORY, 0xFFF8) + info + hob(END, 8),
        "hob-past-recorded-end": handoff(56) + info + hob(END, 8),
        "handoff-too-short": handoff(56 + len(info), 48)[:48] + info + hob(END, 8),
        "guid-hob-shorter-than-its-name": hob(GUID_HOB, 16, PLATFORM_INFO[:8]) + hob(END, 8),
        "record-shorter-than-its-fields": guid_hob(record(168)) + hob(0x0200, 8) + hob(END, 8),
        "end-first": hob(END, 8) + info,
        "missing-end": info,
        "end-past-any-address": handoff(0xFFFF_FFFF_FFFF_FFFC) + info + hob(END, 8),
        "guid-differs-in-its-last-bytes": guid_hob_named(PLATFORM_INFO[:8] + bytes(8),
                                                         record(0xC0)) + hob(END, 8),
    }


def table(name):
    return (TABLES / f"{name}.aml").read_bytes()


def with_length(data, length):
    data = bytearray(data)
    data[4:8] = struct.pack("<I", length)
    return bytes(data)


def checksummed(data, length):
    data = bytearray(data)
    data[9] = 0
    data[9] = (-sum(data[:length])) & 0xFF
    return bytes(data)


def sections(board, pmic, *parts):
    out = bytes([board, pmic])
    for part in parts:
        out += struct.pack("<H", len(part)) + part
    return out


def loader_seeds():
    kzon, cpu, low, soc = table("KzonTab"), table("CpuKzon"), table("LowPwrM"), table("SoCKzon")
    false_length = checksummed(with_length(kzon, 40), 40)
    return {
        "all-tables-board0A-pmic1": sections(0x0A, 1, kzon, cpu, low, soc),
        "pmic0-cpss": sections(0x01, 0, kzon),
        "pmic3-board01": sections(0x01, 3, kzon, cpu),
        "shorter-than-header": sections(0x0A, 2, kzon[:35], cpu),
        "length-below-36": sections(0x0A, 2, with_length(kzon, 35), low),
        "length-past-section": sections(0x0A, 2, with_length(kzon, len(kzon) + 1), cpu),
        "valid-checksum-false-length": sections(0x09, 2, false_length),
        "two-kzontab": sections(0x0A, 0, kzon, kzon),
        "empty": sections(0x0A, 0),
        "section-of-two-bytes": sections(0x0A, 0, kzon[:2], cpu),
        "cpss-length-below-its-header": sections(0x0A, 0, cpss_length(kzon, 2)),
    }


def cpss_length(data, length):
    # The one-byte package length after NameOp "CPSS" PackageOp.
    data = bytearray(data)
    at = data.index(b"\x08CPSS\x12") + 6
    data[at] = length
    return bytes(data)


def ssdt(signature, oem_table_id, size=36):
    header = signature + struct.pack("<IBB", size, 2, 0) + b"OEMID " + oem_table_id
    return header + struct.pack("<I4sI", 1, b"SIMA", 1) + bytes(size - 36)


def removal_seeds():
    def tables(oem_id, *items):
        out = oem_id
        for item in items:
            out += struct.pack("<H", len(item)) + item
        return out

    return {
        "match-and-others": tables(b"CpuKzon\0", ssdt(b"DSDT", b"CpuKzon\0"),
                                   ssdt(b"SSDT", b"CpuKzon1"), ssdt(b"SSDT", b"CpuKzon\0", 64)),
        "all-four": tables(b"NoSuchId", *(ssdt(b"SSDT", name + b"\0") for name in
                                          (b"KzonTab", b"CpuKzon", b"LowPwrM", b"SoCKzon"))),
        "short-tables": tables(b"KzonTab\0", ssdt(b"SSDT", b"KzonTab\0")[:20]),
    }


def example_scenarios():
    # The directory also holds the format's JSON Schema, which is not a scenario.
    paths = sorted((ROOT / "examples" / "scenarios").glob("*.json"))
    return {p.stem: p.read_bytes() for p in paths if p.name != "scenario.schema.json"}


def scenario_seeds():
    seeds = example_scenarios()
    seeds.update({
        "number-overflow": b'{"soc_revision": 1e400}',
        "deep-nesting": b'{"pmic": ' + b"[" * 40 + b"]" * 40 + b"}",
        "octal-looking": b'{"soc_revision": "010"}',
        "unknown-key": b'{"no_such_key": 1}',
        "u64-msr": b'{"msrs": {"0x674": "0xFFFFFFFFFFFFFFFF"}}',
        "status-names": json.dumps({"service_failures": [
            {"service": "ReadSection", "call": 1, "status": "EFI_WARN_BUFFER_TOO_SMALL"},
            {"service": "LocateProtocol", "call": 3, "status": "EFI_NOT_FOUND"}]}).encode(),
        "raw-hobs": json.dumps({"hob_bytes": list(hob_seeds()["odd-length"])}).encode(),
        "hob-override": b'{"hob_overrides": [{"index": 1, "length": 28}]}',
        "null-interfaces": b'{"null_interfaces": ["ACPI_SUPPORT_PROTOCOL", "ACPI_SDT_PROTOCOL"]}',
        "sections": json.dumps({"firmware_volumes": [{"files": [{"name": "thermal_tables",
            "sections": [{"table": "KzonTab", "header_length": 35},
                         {"table": "CpuKzon", "truncate": 20},
                         {"bytes": [1, 2, 3], "read_status": "EFI_WARN_WRITE_FAILURE"}]}]}]}).encode(),
    })
    return seeds


# A policy record that turns the framework off: the driver takes a record whose framework flag
# and PlatformTemp0 are both zero for no record at all, so the temperature is set too.
FRAMEWORK_OFF = {"ThermalFrameworkEnable": 0, "PlatformTemp0": 95}


def boot_seeds():
    seeds = example_scenarios()
    scenario = scenario_seeds()
    for name in ("status-names", "raw-hobs", "hob-override", "null-interfaces", "sections"):
        seeds[name] = scenario[name]
    seeds["framework-off-removal-fails"] = json.dumps({
        "thermal_policy": FRAMEWORK_OFF,
        "service_failures": [{"service": "GetAcpiTable", "call": 2, "status": "EFI_DEVICE_ERROR"}],
    }).encode()
    seeds.update({name: json.dumps(scenario).encode() for name, scenario in boot_paths().items()})
    return seeds


def boot_paths():
    """Boots down the driver's less travelled paths: firmware services failing or absent, the
    framework off with the table protocols missing, devices that never answer, timer wraps."""
    off = FRAMEWORK_OFF
    on = {"ThermalFrameworkEnable": 1, "PlatformTemp0": 90}

    def failing(service, call=1, status="EFI_NOT_FOUND", **more):
        return {"service_failures": [{"service": service, "call": call, "status": status}], **more}

    paths = {
        "no-firmware-volume": {"firmware_volumes": []},
        "locate-handle-buffer-fails": failing("LocateHandleBuffer"),
        "handle-protocol-fails": failing("HandleProtocol", status="EFI_UNSUPPORTED"),
        "no-hob-list": {"hob_list": False},
        "nvs-area-null": {"nvs": {"null_area": True}},
        "pmic-id-without-thresholds": {"pmic_id": 0},
        "pm-timer-about-to-wrap": {"pm_timer_start": 0xFFFFF0},
        "msr674-bit0-enabled": {"thermal_policy": {**on, "Msr674Bit0Enable": 1}},
        "thermistor-past-the-table": {"thermal_policy": {**on, "ThermistorTempA0": 250,
                                                         "ThermistorTempB0": 250}},
        "pmic-type-no-variant-has": {"platform_info": {"pmic_type": 5}},
        # The default boot's 24th and last LocateProtocol call: ready-to-boot's look for the
        # NVS area.
        "ready-to-boot-nvs-not-found": failing("LocateProtocol", 24),
        "pmc-handshake-skipped": {"thermal_policy": {"ThermalFrameworkEnable": 1,
                                                     "PlatformTemp0": 90, "PmcHandshakeSkip": 1}},
        "pmc-request-stuck": {"pmc": {"request_stuck": True}},
        "framework-off-no-sdt": {"thermal_policy": off, "null_interfaces": ["ACPI_SDT_PROTOCOL"]},
        "framework-off-no-table-protocol": {"thermal_policy": off,
                                            "null_interfaces": ["ACPI_TABLE_PROTOCOL"]},
    }
    for call in range(1, 7):
        paths[f"locate-protocol-{call}-fails"] = failing("LocateProtocol", call)
    # With the framework off, the 24th and 25th LocateProtocol calls are the removal's first
    # look for the table protocol and the SDT protocol.
    paths["framework-off-table-protocol-not-found"] = failing("LocateProtocol", 24,
                                                              thermal_policy=off)
    paths["framework-off-sdt-protocol-not-found"] = failing("LocateProtocol", 25,
                                                            thermal_policy=off)
    for key in ("memory_decoding", "hidden", "stuck_busy", "never_enabled", "never_disabled"):
        paths[f"controller-6-{key.replace('_', '-')}"] = {
            "i2c_controllers": {"6": {key: key != "memory_decoding"}}}
    for key in ("absent", "refuses_data"):
        paths[f"pmic-{key.replace('_', '-')}"] = {
            "i2c_slaves": [{"bus": 6, "address": "0x6E", key: True}]}
    paths["controller-6-slow-to-enable"] = {"i2c_controllers": {"6": {"enable_latency_ns": 50_000_000}}}
    paths["pmic-read-stretched-past-any-wait"] = {
        "i2c_slaves": [{"bus": 6, "address": "0x6E", "read_stretch_ns": 40_000_000}]}
    paths["pmic-read-stretched"] = {
        "i2c_slaves": [{"bus": 6, "address": "0x6E", "read_stretch_ns": 5_000_000}]}
    return paths


def main():
    targets = {"hob_walk": hob_seeds, "table_loader": loader_seeds,
               "table_removal": removal_seeds, "scenario": scenario_seeds, "boot": boot_seeds}
    for target, make in targets.items():
        folder = CORPUS / target
        folder.mkdir(parents=True, exist_ok=True)
        for name, data in make().items():
            (folder / name).write_bytes(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
