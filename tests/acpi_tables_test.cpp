// The simulated ACPI table store behind the Support, Table and SDT protocols: one list, one
// key space, checksums on request, and the parameter checks of the members.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/uefi/AcpiProtocols.h"
#include "sim/driver_scope.h"
#include "support/acpi_test_support.h"

namespace {

using ::testing::ElementsAre;

// Gives each test a platform that is not booted, so the store starts empty and the first key is 1.
// Tests call the firmware through its protocol pointers, as a driver would, then look at the store
// directly.
class AcpiTablesTest : public ::testing::Test {
protected:
  // A copy of the table in memory the firmware can see, as a caller's pool buffer would be.
  uint8_t *InFirmwareMemory(const std::vector<uint8_t> &table) {
    // Not freed by the tests, and yet live_pool() is expected to be empty later: static memory
    // does not count there.
    auto *bytes = static_cast<uint8_t *>(platform_.firmware().arena().AllocateStatic(table.size()));
    std::memcpy(bytes, table.data(), table.size());
    return bytes;
  }

  EFI_STATUS Set(VOID *table, BOOLEAN checksum, EFI_ACPI_TABLE_VERSION versions, UINTN *handle) {
    return support()->SetAcpiTable(support(), table, checksum, versions, handle);
  }

  EFI_ACPI_SUPPORT_PROTOCOL *support() { return store().support_protocol(); }
  sim::AcpiTableStore &store() { return platform_.firmware().acpi_tables(); }

  // Must stay above driver_, which is built from it and destroyed before it.
  sim::Platform platform_;
  sim::DriverScope driver_{platform_}; // the services reach this platform's firmware
};

TEST_F(AcpiTablesTest, SetAcpiTableAddsReplacesAndRemovesByHandleInOneKeySpace) {
  std::vector<uint8_t> first = acpi_test::MakeTable("SSDT", "CpuKzon");
  // One flipped bit moves the byte sum by 1, so it can no longer be 0 modulo 256.
  first[ACPI_HEADER_CHECKSUM_OFFSET] ^= 1; // broken on purpose
  UINTN a = 0, b = 0;
  // A handle of 0 asks for a new table and receives its key. 0xE combines the 1.0B, 2.0 and 3.0
  // version bits, 2 + 4 + 8.
  EXPECT_EQ(Set(InFirmwareMemory(first), TRUE, 0xE, &a), EFI_SUCCESS);
  EXPECT_EQ(Set(InFirmwareMemory(first), FALSE, 0xE, &b), EFI_SUCCESS);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  ASSERT_EQ(store().tables().size(), 2u);
  EXPECT_FALSE(store().tables()[0].checksum_given_valid);
  EXPECT_TRUE(store().tables()[0].checksum_valid());  // the firmware fixed it
  EXPECT_FALSE(store().tables()[1].checksum_valid()); // as given
  // Replacing keeps key and place; removing takes the table out of the SDT walk.
  UINTN handle = a;
  EXPECT_EQ(Set(InFirmwareMemory(acpi_test::MakeTable("SSDT", "LowPwrM")), TRUE, 0xE, &handle),
            EFI_SUCCESS);
  EXPECT_THAT(acpi_test::InstalledIds(platform_), ElementsAre("LowPwrM", "CpuKzon"));
  EXPECT_EQ(Set(nullptr, FALSE, 0xE, &handle), EFI_SUCCESS);
  // The handle still holds the old key; had the removal reset it to 0, this would be
  // EFI_INVALID_PARAMETER.
  EXPECT_EQ(Set(nullptr, FALSE, 0xE, &handle), EFI_NOT_FOUND);
  EFI_ACPI_SDT_HEADER *table = nullptr;
  EFI_ACPI_TABLE_VERSION version = 0;
  UINTN key = 0;
  // The index is a position, not a key: with the first table gone, index 0 gives the table with
  // key 2.
  EXPECT_EQ(store().sdt_protocol()->GetAcpiTable(0, &table, &version, &key), EFI_SUCCESS);
  EXPECT_EQ(key, b);
  EXPECT_EQ(version, 0xEu);
  // The caller gets a pointer to the store's own bytes, not a copy.
  EXPECT_EQ(reinterpret_cast<uint8_t *>(table), store().tables()[0].bytes);
  EXPECT_EQ(store().sdt_protocol()->GetAcpiTable(1, &table, &version, &key), EFI_NOT_FOUND);
  EXPECT_EQ(store().table_protocol()->UninstallAcpiTable(store().table_protocol(), b), EFI_SUCCESS);
  EXPECT_EQ(store().table_protocol()->UninstallAcpiTable(store().table_protocol(), b),
            EFI_NOT_FOUND);
  EXPECT_TRUE(store().tables().empty());
  EXPECT_TRUE(platform_.firmware().arena().live_pool().empty());
  EXPECT_TRUE(platform_.faults().empty());
}

TEST_F(AcpiTablesTest, SetAcpiTableRefusesBadArguments) {
  uint8_t *table = InFirmwareMemory(acpi_test::MakeTable("SSDT", "CpuKzon"));
  std::vector<uint8_t> short_length = acpi_test::MakeTable("SSDT", "CpuKzon");
  // One less than the 36-byte header. Only the low byte of the length field is written, enough for
  // a table shorter than 256 bytes.
  short_length[ACPI_HEADER_LENGTH_OFFSET] = 35;
  UINTN handle = 0;
  EXPECT_EQ(Set(table, TRUE, 0xE, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(table, TRUE, 0, &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(table, TRUE, EFI_ACPI_TABLE_VERSION_NONE | EFI_ACPI_TABLE_VERSION_2_0, &handle),
            EFI_INVALID_PARAMETER);
  // A null table means removal, which needs a key; 0 is none.
  EXPECT_EQ(Set(nullptr, TRUE, 0xE, &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(InFirmwareMemory(short_length), TRUE, 0xE, &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(handle, 0u);
  EXPECT_TRUE(store().tables().empty());
  EXPECT_TRUE(platform_.faults().empty());
  // A table the firmware cannot see is the caller's fault.
  std::vector<uint8_t> host = acpi_test::MakeTable("SSDT", "CpuKzon");
  // Host memory lies outside the arena, so the call also records a fault and has to come after the
  // check for none.
  EXPECT_EQ(Set(host.data(), TRUE, 0xE, &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform_.faults().size(), 1u);
}

TEST_F(AcpiTablesTest, PublishTablesMarksOnlyTablesOfTheGivenVersions) {
  UINTN acpi1 = 0, acpi2 = 0;
  ASSERT_EQ(Set(InFirmwareMemory(acpi_test::MakeTable("SSDT", "CpuKzon")), TRUE,
                EFI_ACPI_TABLE_VERSION_1_0B, &acpi1),
            EFI_SUCCESS);
  ASSERT_EQ(Set(InFirmwareMemory(acpi_test::MakeTable("SSDT", "LowPwrM")), TRUE,
                EFI_ACPI_TABLE_VERSION_2_0, &acpi2),
            EFI_SUCCESS);
  // 2.0 is bit value 4 and shares nothing with the first table's 1.0B, value 2, so only the second
  // is marked.
  EXPECT_EQ(support()->PublishTables(support(), EFI_ACPI_TABLE_VERSION_2_0), EFI_SUCCESS);
  ASSERT_EQ(store().tables().size(), 2u);
  EXPECT_FALSE(store().tables()[0].published);
  EXPECT_TRUE(store().tables()[1].published);
  EXPECT_EQ(support()->PublishTables(support(), 0), EFI_INVALID_PARAMETER);
  // The refused call with version 0 is not counted.
  EXPECT_EQ(store().publish_count(), 1u);
  EXPECT_TRUE(platform_.faults().empty());
}

} // namespace
