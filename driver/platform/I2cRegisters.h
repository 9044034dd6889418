// Register map of the SoC's I2C host controllers, their PCI functions, and where the
// platform keeps their bases (the PMC's function-disable register, the Global NVS slots).
#pragma once

#include "../uefi/UefiBase.h"

// One PCI function of device 0:0x18 and the bases of its two memory windows.
struct I2C_CONTROLLER {
  UINT64 PciBus;
  UINT64 PciDevice;
  UINT64 PciFunction;
  UINT64 Bar0; // the controller's register block
  UINT64 Bar1;
};

constexpr UINTN I2C_CONTROLLER_COUNT = 8; // functions 0 to 7; bus n is function n + 1
constexpr UINT8 I2C_MAX_BUS = 6;
constexpr UINT16 I2C_MAX_SLAVE_ADDRESS = 0x3FF;

// PCI configuration space of a controller function.
constexpr UINT16 I2C_PCI_VENDOR_DEVICE = 0x00;
constexpr UINT16 I2C_PCI_COMMAND = 0x04;
constexpr UINT16 I2C_PCI_BAR0 = 0x10;
constexpr UINT16 I2C_PCI_BAR1 = 0x14;
constexpr UINT32 I2C_PCI_FUNCTION_ABSENT = 0xFFFFFFFF;
constexpr UINT32 I2C_PCI_COMMAND_MEMORY = 0x2;
constexpr UINT32 I2C_PCI_COMMAND_BUS_MASTER = 0x4;
constexpr UINT32 I2C_PCI_BAR_ADDRESS_MASK = 0xFFFFF000;

// Function-disable register of the power-management controller: bit 25 + n switches bus n's
// controller off.
constexpr UINTN PMC_FUNCTION_DISABLE_OFFSET = 0x34;
constexpr UINT32 PMC_FUNCTION_DISABLE_I2C_SHIFT = 25;

// Global NVS slots with the platform's copy of each controller's Bar0: function k at
// 0x1E8 + 0x10 x k.
constexpr UINTN I2C_NVS_SLOT_BASE = 0x1E8;
constexpr UINTN I2C_NVS_SLOT_STRIDE = 0x10;

// Controller registers, offsets from Bar0; all 32 bits wide.
constexpr UINTN I2C_CONTROL = 0x00;
constexpr UINTN I2C_TARGET_ADDRESS = 0x04;
constexpr UINTN I2C_DATA_COMMAND = 0x10;
constexpr UINTN I2C_STD_SCL_HIGH_COUNT = 0x14;
constexpr UINTN I2C_STD_SCL_LOW_COUNT = 0x18;
constexpr UINTN I2C_FAST_SCL_HIGH_COUNT = 0x1C;
constexpr UINTN I2C_FAST_SCL_LOW_COUNT = 0x20;
constexpr UINTN I2C_HIGH_SPEED_SCL_HIGH_COUNT = 0x24;
constexpr UINTN I2C_HIGH_SPEED_SCL_LOW_COUNT = 0x28;
constexpr UINTN I2C_INTERRUPT_MASK = 0x30;
constexpr UINTN I2C_RAW_INTERRUPT_STATUS = 0x34;
constexpr UINTN I2C_RX_THRESHOLD = 0x38;
constexpr UINTN I2C_TX_THRESHOLD = 0x3C;
constexpr UINTN I2C_CLEAR_TX_ABORT = 0x54;
constexpr UINTN I2C_ENABLE = 0x6C;
constexpr UINTN I2C_STATUS = 0x70;
constexpr UINTN I2C_TX_FIFO_LEVEL = 0x74;
constexpr UINTN I2C_SDA_HOLD = 0x7C;
constexpr UINTN I2C_SDA_SETUP = 0x94;
constexpr UINTN I2C_ENABLE_STATUS = 0x9C;
constexpr UINTN I2C_PRIVATE_RESET = 0x804; // in the controller's private block

// Control: master mode, fast speed, restart enable, slave disabled.
constexpr UINT32 I2C_CONTROL_MASTER = 0x01;
constexpr UINT32 I2C_CONTROL_SPEED_FAST = 0x04;
constexpr UINT32 I2C_CONTROL_RESTART_ENABLE = 0x20;
constexpr UINT32 I2C_CONTROL_SLAVE_DISABLE = 0x40;
constexpr UINT32 I2C_CONTROL_FAST_MASTER = I2C_CONTROL_MASTER | I2C_CONTROL_SPEED_FAST |
                                           I2C_CONTROL_RESTART_ENABLE | I2C_CONTROL_SLAVE_DISABLE;

// TargetAddress: bits 9:0 the address, bit 12 selects 10-bit addressing.
constexpr UINT16 I2C_7BIT_ADDRESS_MAX = 0x7F;
constexpr UINT32 I2C_TARGET_10BIT_MASK = 0x3FF;
constexpr UINT32 I2C_TARGET_10BIT = 0x1000;

// DataCommand: bits 7:0 data.
constexpr UINT32 I2C_DATA_MASK = 0xFF;
constexpr UINT32 I2C_COMMAND_READ = 0x100;
constexpr UINT32 I2C_COMMAND_STOP = 0x200;
constexpr UINT32 I2C_COMMAND_RESTART = 0x400;

constexpr UINT32 I2C_INTERRUPT_TX_ABORT = 0x40;
constexpr UINT32 I2C_ENABLE_OFF = 0;
constexpr UINT32 I2C_ENABLE_ON = 1;
constexpr UINT32 I2C_ENABLE_STATUS_ENABLED = 0x1;

constexpr UINT32 I2C_STATUS_TX_NOT_FULL = 0x02;
constexpr UINT32 I2C_STATUS_RX_NOT_EMPTY = 0x08;
constexpr UINT32 I2C_STATUS_MASTER_ACTIVITY = 0x20;

// Private reset register: both reset lines released.
constexpr UINT32 I2C_PRIVATE_RESET_RELEASE = 0x3;

// One register write of the controller set-up.
struct I2C_REGISTER_VALUE {
  UINTN Offset;
  UINT32 Value;
};
