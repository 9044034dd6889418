// Memory-mapped (enhanced) PCI configuration space of the SoC.
#pragma once

#include "../uefi/UefiBase.h"

constexpr UINTN PCI_EXPRESS_BASE_ADDRESS = 0xE0000000;

// Address of configuration offset Register of Bus:Device.Function in the ECAM window.
constexpr UINTN PciExpressAddress(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register) {
  return PCI_EXPRESS_BASE_ADDRESS + (static_cast<UINTN>(Bus) << 20) +
         (static_cast<UINTN>(Device & 0x1F) << 15) + (static_cast<UINTN>(Function & 0x7) << 12) +
         (Register & 0xFFF);
}

// The SoC's power-management bridge, bus 0 device 31 function 0.
constexpr UINT8 PCU_DEVICE = 0x1F;
constexpr UINT8 PCU_FUNCTION = 0;
constexpr UINT16 PCU_REVISION_ID_OFFSET = 0x08; // UINT8
constexpr UINT16 PCU_ACPI_BASE_OFFSET = 0x40;   // UINT16, I/O base in bits 15:7
constexpr UINT16 PCU_PMC_BASE_OFFSET = 0x44;    // UINT32, memory base in bits 31:9
constexpr UINT16 PCU_ACPI_BASE_ADDRESS_MASK = 0xFF80;
constexpr UINT32 PCU_PMC_BASE_ADDRESS_MASK = 0xFFFFFE00;

// ACPI PM timer: a 24-bit counter at ACPI I/O base + 8, 3.579545 MHz.
constexpr UINT16 ACPI_PM_TIMER_OFFSET = 0x08;
constexpr UINT32 ACPI_PM_TIMER_MASK = 0x00FFFFFF;
constexpr UINT32 ACPI_PM_TIMER_MODULUS = 0x01000000;
