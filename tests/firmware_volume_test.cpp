// The simulated firmware volume: ReadFile and ReadSection as the DXE core serves them, called
// through the FV2 interface the platform installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/uefi/FirmwareVolume2.h"
#include "sim/driver_scope.h"
#include "sim/firmware/firmware_volume.h"
#include "support/acpi_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks file and section reads from a simulated firmware volume by calling the protocol's own
// function pointers and comparing the bytes with those the simulator builds for the thermal tables
// file. Volume 1 holds that file, while volume 0 answers that it is not found. Read copies a
// returned section out and frees its pool buffer, so a later count of live pool shows whether the
// service left an allocation behind. Faults recorded by the platform are the second check,
// expected empty except where a test calls an unsupported member.
class FirmwareVolumeTest : public ::testing::Test {
protected:
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume(size_t index) {
    return platform_.firmware().volumes().at(index)->protocol();
  }

  // ReadSection into a volume-allocated buffer.
  EFI_STATUS Read(EFI_SECTION_TYPE type, UINTN instance, Bytes *data) {
    // A null buffer pointer asks ReadSection to allocate the buffer itself. If it is still null
    // afterwards, *data keeps its old contents, so callers clear it before expecting no data.
    VOID *buffer = nullptr;
    UINTN size = 0;
    // Starts nonzero so that the later check for 0 proves the service wrote it.
    UINT32 authentication = 0xFFFFFFFF;
    const EFI_STATUS status = Volume(1)->ReadSection(Volume(1), &THERMAL_TABLES_FILE_GUID, type,
                                                     instance, &buffer, &size, &authentication);
    if (buffer != nullptr) {
      EXPECT_EQ(authentication, 0u);
      const auto *bytes = static_cast<uint8_t *>(buffer);
      data->assign(bytes, bytes + size);
      EXPECT_TRUE(platform_.firmware().arena().FreePool(buffer));
    }
    return status;
  }

  size_t LivePool() { return acpi_test::LeftoverPool(platform_).size(); }

  // Declared before driver_, which is built from it and must be destroyed first.
  sim::Platform platform_;
  sim::DriverScope driver_{platform_}; // the services reach this platform's firmware
};

TEST_F(FirmwareVolumeTest, ReadSectionFindsInstancesByTypeInPoolBuffersUntilNotFound) {
  const sim::FvFileScenario file = sim::ThermalTablesFile();
  Bytes data;
  // Raw instances skip the name section: KzonTab, CpuKzon, SoCKzon, LowPwrM.
  for (UINTN instance = 0; instance < 4; instance++) {
    EXPECT_EQ(Read(EFI_SECTION_RAW, instance, &data), EFI_SUCCESS);
    // Section 0 is the name, so raw instance 0 is sections[1] and raw instance 3 is sections[4].
    EXPECT_EQ(data, file.sections[instance + 1].data) << instance;
  }
  // Drops the bytes of instance 3, which a failed read would otherwise leave in place.
  data.clear();
  EXPECT_EQ(Read(EFI_SECTION_RAW, 4, &data), EFI_NOT_FOUND);
  EXPECT_TRUE(data.empty());
  // Any type: the name section is instance 0.
  EXPECT_EQ(Read(EFI_SECTION_ALL, 0, &data), EFI_SUCCESS);
  EXPECT_EQ(data, file.sections[0].data);
  EXPECT_EQ(Read(EFI_SECTION_PE32, 0, &data), EFI_NOT_FOUND);
  EXPECT_EQ(LivePool(), 0u);
  EXPECT_TRUE(platform_.faults().empty());
}

TEST_F(FirmwareVolumeTest, ReadSectionIntoASmallCallerBufferTruncatesWithAWarning) {
  // Static arena memory is not pool, so a nonzero LivePool below would mean the service allocated
  // despite being given a buffer.
  auto *buffer = static_cast<uint8_t *>(platform_.firmware().arena().AllocateStatic(64));
  VOID *out = buffer;
  UINTN size = 64;
  UINT32 authentication = 0;
  EXPECT_EQ(Volume(1)->ReadSection(Volume(1), &THERMAL_TABLES_FILE_GUID, EFI_SECTION_RAW, 1, &out,
                                   &size, &authentication),
            EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(out, buffer);
  // The size stays at the 64 bytes copied; it does not become the full section length.
  EXPECT_EQ(size, 64u);
  const Bytes cpu = sim::BuiltinAcpiTableBytes("CpuKzon");
  EXPECT_EQ(Bytes(buffer, buffer + 64), Bytes(cpu.begin(), cpu.begin() + 64));
  EXPECT_EQ(LivePool(), 0u);
  EXPECT_TRUE(platform_.faults().empty());
}

TEST_F(FirmwareVolumeTest, ReadFileProbesWithoutABufferAndReturnsTheSectionStream) {
  UINTN size = 0;
  EFI_FV_FILETYPE type = 0;
  EFI_FV_FILE_ATTRIBUTES attributes = 1;
  UINT32 authentication = 1;
  EXPECT_EQ(Volume(0)->ReadFile(Volume(0), &THERMAL_TABLES_FILE_GUID, nullptr, &size, &type,
                                &attributes, &authentication),
            EFI_NOT_FOUND);
  // With a null buffer argument the call reports size and type without allocating.
  EXPECT_EQ(Volume(1)->ReadFile(Volume(1), &THERMAL_TABLES_FILE_GUID, nullptr, &size, &type,
                                &attributes, &authentication),
            EFI_SUCCESS);
  const Bytes stream = sim::BuildSectionStream(sim::ThermalTablesFile().sections);
  EXPECT_EQ(size, stream.size());
  EXPECT_EQ(type, EFI_FV_FILETYPE_FREEFORM);
  EXPECT_EQ(LivePool(), 0u);

  // Here the argument points to a null pointer, which requests an allocation instead of a probe.
  VOID *buffer = nullptr;
  EXPECT_EQ(Volume(1)->ReadFile(Volume(1), &THERMAL_TABLES_FILE_GUID, &buffer, &size, &type,
                                &attributes, &authentication),
            EFI_SUCCESS);
  ASSERT_NE(buffer, nullptr);
  const auto *bytes = static_cast<uint8_t *>(buffer);
  EXPECT_EQ(Bytes(bytes, bytes + size), stream);
  // The first section header: 24-bit size (header included) and the user-interface type.
  const size_t name_size = 4 + sim::ThermalTablesFile().sections[0].data.size();
  // The size is little-endian: bytes 0x18, 0, 0 would mean 24, a 4-byte header plus 20 data bytes.
  EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16, static_cast<int>(name_size));
  EXPECT_EQ(bytes[3], EFI_SECTION_USER_INTERFACE);
  // Looked up before the free, while the address is still a key in the live pool.
  EXPECT_EQ(platform_.firmware().arena().live_pool().at(reinterpret_cast<uintptr_t>(buffer)).owner,
            "ReadFile");
  EXPECT_TRUE(platform_.firmware().arena().FreePool(buffer));
  EXPECT_TRUE(platform_.faults().empty());
}

TEST_F(FirmwareVolumeTest, InjectedErrorsReplaceTheReadAndWarningsComeWithTheData) {
  // The number picks the call: the first ReadSection fails and the second warns, though both ask
  // for raw instance 0.
  platform_.firmware().InjectFailure({"ReadSection", 1, EFI_DEVICE_ERROR});
  platform_.firmware().InjectFailure({"ReadSection", 2, EFI_WARN_WRITE_FAILURE});
  Bytes data;
  EXPECT_EQ(Read(EFI_SECTION_RAW, 0, &data), EFI_DEVICE_ERROR);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(Read(EFI_SECTION_RAW, 0, &data), EFI_WARN_WRITE_FAILURE);
  EXPECT_EQ(data, sim::BuiltinAcpiTableBytes("KzonTab"));
  EXPECT_EQ(LivePool(), 0u);
  EXPECT_TRUE(platform_.faults().empty());
}

TEST_F(FirmwareVolumeTest, MembersTheDriverMustNotUseRecordAFault) {
  EFI_FV_ATTRIBUTES attributes = 0;
  EXPECT_EQ(Volume(0)->GetVolumeAttributes(Volume(0), &attributes), EFI_UNSUPPORTED);
  ASSERT_EQ(platform_.faults().size(), 1u);
}

} // namespace
