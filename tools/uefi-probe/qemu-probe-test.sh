#!/usr/bin/env bash
# Boots UefiProbe.efi under QEMU with OVMF (software emulation) as the removable-media boot
# file of a directory drive, and checks every line the probe prints on the serial console.
# The probe shuts the machine down itself; the timeout only bounds a hang.
#
#   qemu-probe-test.sh PROBE.efi WORKDIR     (QEMU and OVMF_DIR from the environment)
set -euo pipefail

probe=$1 workdir=$2
qemu=${QEMU:-qemu-system-x86_64}
ovmf=${OVMF_DIR:-/usr/share/OVMF}
if ! command -v "$qemu" >/dev/null || [[ ! -f $ovmf/OVMF_CODE.fd ]]; then
  if [[ -n ${THERMAL_REQUIRE_TOOLS:-} ]]; then
    echo "qemu-system-x86_64 or OVMF missing (packages qemu-system-x86, ovmf)" >&2
    exit 1
  fi
  echo "qemu-system-x86_64 or OVMF missing: skipped"
  exit 0
fi

rm -rf "$workdir"
mkdir -p "$workdir/esp/EFI/BOOT"
cp "$probe" "$workdir/esp/EFI/BOOT/BOOTX64.EFI"
# The variable store is written by the probe: a copy, never the packaged file.
cp "$ovmf/OVMF_VARS.fd" "$workdir/vars.fd"
log=$workdir/serial.log

start=$(date +%s)
status=0
timeout 120 "$qemu" -machine q35 -m 256 \
  -drive if=pflash,format=raw,readonly=on,file="$ovmf/OVMF_CODE.fd" \
  -drive if=pflash,format=raw,file="$workdir/vars.fd" \
  -drive format=raw,file=fat:rw:"$workdir/esp" \
  -serial file:"$log" -display none -no-reboot -net none -monitor none || status=$?
echo "qemu exited with status $status after $(($(date +%s) - start)) s"
# The console carries the firmware's own text and escape sequences as well.
tr -d '\r' <"$log" | sed 's/\x1b\[[0-9;]*[A-Za-z]//g' >"$workdir/console.txt"
grep '^PROBE' "$workdir/console.txt" || true

failed=0
expect() {
  if ! grep -qF -- "$1" "$workdir/console.txt"; then
    echo "missing: $1" >&2
    failed=1
  fi
}
expect "PROBE start"
expect "PROBE RaiseTPL: PASS returned=0x4"
expect "PROBE RestoreTPL: PASS level after restore=0x4"
expect "PROBE AllocatePool(EfiReservedMemoryType): PASS status=0x0"
expect "PROBE CopyBytes: PASS byte 7=0x6"
expect "PROBE FreePool: PASS status=0x0"
expect "PROBE CreateEventEx(ready-to-boot group): PASS status=0x0"
expect "PROBE group signalled: PASS notify calls=0x1"
expect "PROBE notify TPL: PASS TPL=0x8"
expect "PROBE CloseEvent: PASS status=0x0"
expect "PROBE LocateProtocol(ACPI Table): PASS status=0x0"
expect "PROBE LocateHandleBuffer(ByProtocol, FV2): PASS handles="
expect "PROBE HandleProtocol(FV2): PASS interfaces="
expect "PROBE ACPI Support protocol absent: PASS status=0x800000000000000E"
expect "PROBE SetVariable(OruPmicFlag, NV+BS+RT): PASS status=0x0"
expect "PROBE GetVariable(OruPmicFlag): PASS value=0x1"
expect "PROBE variable attributes: PASS attributes=0x7"
expect "PROBE variable deleted: PASS status=0x800000000000000E"
expect "PROBE configuration table HOB list: PASS address="
expect "PROBE HOB list starts with the handoff HOB: PASS type=0x1"
expect "PROBE HOB walk ends at the end HOB: PASS HOBs="
expect "PROBE FindGuidHob finds a present GUID: PASS at="
expect "PROBE FindGuidHob absent GUID: PASS result=0x0"
expect "PROBE system table revision: PASS revision="
expect "PROBE system table CRC32: PASS CRC32="
expect "PROBE LocateProtocol(ACPI SDT): PASS status=0x0"
expect "PROBE InstallAcpiTable(SSDT KzonTab and two others): PASS status=0x0"
expect "PROBE RemoveThermalTable uninstalls SSDT KzonTab: PASS"
expect "PROBE RemoveThermalTable leaves the other tables: PASS"
expect "PROBE done: 28 passed, 0 failed"
if grep -q 'PROBE .*: FAIL' "$workdir/console.txt"; then
  echo "a check failed" >&2
  failed=1
fi
if ((status != 0)); then
  echo "qemu did not shut down by itself (status $status)" >&2
  failed=1
fi
exit $failed
