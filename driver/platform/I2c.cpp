#include "I2c.h"

#include "../base/ByteAccess.h"
#include "../base/FirmwareTables.h"
#include "../uefi/PlatformProtocols.h"
#include "Delay.h"
#include "HardwareAccess.h"
#include "I2cRegisters.h"
#include "PciExpress.h"

// The controller table, indexed by PCI function of device 0:0x18; its Bar fields follow the
// live BARs (or the platform's NVS copy) whenever a controller is looked at.
I2C_CONTROLLER mI2cControllers[I2C_CONTROLLER_COUNT] = {
    {.PciBus = 0, .PciDevice = 0x18, .PciFunction = 0, .Bar0 = 0xFE900000, .Bar1 = 0xFE908000},
    {.PciBus = 0, .PciDevice = 0x18, .PciFunction = 1, .Bar0 = 0xFE910000, .Bar1 = 0xFE918000},
    {.PciBus = 0, .PciDevice = 0x18, .PciFunction = 2, .Bar0 = 0xFE920000, .Bar1 = 0xFE928000},
    {.PciBus = 0, .PciDevice = 0x18, .PciFunction = 3, .Bar0 = 0xFE930000, .Bar1 = 0xFE938000},
    {.PciBus = 0, .PciDevice = 0x18, .PciFunction = 4, .Bar0 = 0xFE940000, .Bar1 = 0xFE948000},
    {.PciBus = 0, .PciDevice = 0x18, .PciFunction = 5, .Bar0 = 0xFE950000, .Bar1 = 0xFE958000},
    {.PciBus = 0, .PciDevice = 0x18, .PciFunction = 6, .Bar0 = 0xFE960000, .Bar1 = 0xFE968000},
    {.PciBus = 0, .PciDevice = 0x18, .PciFunction = 7, .Bar0 = 0xFE970000, .Bar1 = 0xFE978000},
};

// Global NVS offsets of the platform's Bar0 copies, parallel to mI2cControllers.
const UINT64 mI2cNvsOffsets[I2C_CONTROLLER_COUNT] = {
    I2C_NVS_SLOT_BASE + 0 * I2C_NVS_SLOT_STRIDE, I2C_NVS_SLOT_BASE + 1 * I2C_NVS_SLOT_STRIDE,
    I2C_NVS_SLOT_BASE + 2 * I2C_NVS_SLOT_STRIDE, I2C_NVS_SLOT_BASE + 3 * I2C_NVS_SLOT_STRIDE,
    I2C_NVS_SLOT_BASE + 4 * I2C_NVS_SLOT_STRIDE, I2C_NVS_SLOT_BASE + 5 * I2C_NVS_SLOT_STRIDE,
    I2C_NVS_SLOT_BASE + 6 * I2C_NVS_SLOT_STRIDE, I2C_NVS_SLOT_BASE + 7 * I2C_NVS_SLOT_STRIDE,
};

// Register block of the current controller; 0 while none is.
UINT64 mI2cBase = 0;

// Polling of controller state (idle, disable, enable): 10,000 x 10 us.
constexpr UINTN I2C_STATE_POLL_LIMIT = 10000;
constexpr UINTN I2C_STATE_POLL_US = 10;
// Pacing of the byte transfers.
constexpr UINTN I2C_TRANSFER_STEP_US = 2;
constexpr UINTN I2C_READ_TX_FULL_WAIT_US = 10;
constexpr UINTN I2C_TX_DRAIN_POLL_LIMIT = 1024;
constexpr UINTN I2C_READ_IDLE_LIMIT = 1024;
// A data byte and the STOP take ten SCL periods, some 25 us at fast speed.
constexpr UINTN I2C_MASTER_IDLE_POLL_LIMIT = 1024;
// A transmit FIFO that never makes room means a controller stuck in a transfer.
constexpr UINTN I2C_TX_ROOM_WAIT_LIMIT = 1024;
// The receive FIFO holds at most this many stale bytes.
constexpr UINTN I2C_RX_DRAIN_LIMIT = 64;

// Timing and interrupt set-up, written before TargetAddress, in this order.
constexpr I2C_REGISTER_VALUE I2C_TIMING_SETUP[] = {
    {.Offset = I2C_STD_SCL_HIGH_COUNT, .Value = 0x28F},
    {.Offset = I2C_STD_SCL_LOW_COUNT, .Value = 0x2BA},
    {.Offset = I2C_FAST_SCL_HIGH_COUNT, .Value = 0x71},
    {.Offset = I2C_FAST_SCL_LOW_COUNT, .Value = 0xCE},
    {.Offset = I2C_HIGH_SPEED_SCL_HIGH_COUNT, .Value = 0x3D},
    {.Offset = I2C_HIGH_SPEED_SCL_LOW_COUNT, .Value = 0x16},
    {.Offset = I2C_SDA_HOLD, .Value = 6},
    {.Offset = I2C_SDA_SETUP, .Value = 6},
    {.Offset = I2C_INTERRUPT_MASK, .Value = 0},
};

// Mode set-up after TargetAddress; the enable goes last.
constexpr I2C_REGISTER_VALUE I2C_MODE_SETUP[] = {
    {.Offset = I2C_RX_THRESHOLD, .Value = 0},
    {.Offset = I2C_TX_THRESHOLD, .Value = 0},
    {.Offset = I2C_CONTROL, .Value = I2C_CONTROL_FAST_MASTER},
    {.Offset = I2C_ENABLE, .Value = I2C_ENABLE_ON},
};

// Configuration-space address of Register of the controller entry.
static UINTN ControllerConfigAddress(const I2C_CONTROLLER *Controller, UINT16 Register) {
  return PciExpressAddress(static_cast<UINT8>(Controller->PciBus),
                           static_cast<UINT8>(Controller->PciDevice),
                           static_cast<UINT8>(Controller->PciFunction), Register);
}

// The table entry that serves Bus (bus n is PCI function n + 1).
static I2C_CONTROLLER *ControllerOfBus(UINT8 Bus) {
  return &mI2cControllers[Bus + 1];
}

// Returns the current TPL without changing it: what raising to TPL_HIGH_LEVEL reports,
// restored at once.
static EFI_TPL CurrentTpl() {
  const EFI_TPL Tpl = mBootServices->RaiseTPL(TPL_HIGH_LEVEL);
  mBootServices->RestoreTPL(Tpl);
  return Tpl;
}

// Finds the Global NVS area. EFI_OUT_OF_RESOURCES without boot services; EFI_NOT_FOUND when
// the protocol is missing (a warning or a null interface included), or when running above
// TPL_NOTIFY, where LocateProtocol may not be called.
static EFI_STATUS LocateGlobalNvsArea(UINT8 **Area) {
  if (mBootServices == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (CurrentTpl() > TPL_NOTIFY) {
    return EFI_NOT_FOUND;
  }
  GLOBAL_NVS_AREA_PROTOCOL *Nvs = nullptr;
  const EFI_STATUS Status = mBootServices->LocateProtocol(&GLOBAL_NVS_AREA_PROTOCOL_GUID, nullptr,
                                                          reinterpret_cast<VOID **>(&Nvs));
  if (Status != EFI_SUCCESS || Nvs == nullptr || Nvs->Area == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Area = Nvs->Area;
  return EFI_SUCCESS;
}

// The NVS slot of Bus's controller, read as the 32-bit value the platform stores.
static UINT32 ReadNvsSlot32(const UINT8 *Area, UINT8 Bus) {
  return ReadUnaligned32(Area + mI2cNvsOffsets[Bus + 1]);
}

// The NVS slot of Bus's controller, read as a 64-bit value.
static UINT64 ReadNvsSlot64(const UINT8 *Area, UINT8 Bus) {
  const UINT8 *Slot = Area + mI2cNvsOffsets[Bus + 1];
  return static_cast<UINT64>(ReadUnaligned32(Slot)) |
         (static_cast<UINT64>(ReadUnaligned32(Slot + 4)) << 32);
}

// Copies the function's live BAR0 and BAR1 into the entry.
static VOID CopyLiveBars(I2C_CONTROLLER *Controller) {
  Controller->Bar0 = MmioRead32(ControllerConfigAddress(Controller, I2C_PCI_BAR0));
  Controller->Bar1 = MmioRead32(ControllerConfigAddress(Controller, I2C_PCI_BAR1));
}

// TRUE when the function answers configuration cycles (it is neither absent nor hidden).
static BOOLEAN ControllerVisible(const I2C_CONTROLLER *Controller) {
  return MmioRead32(ControllerConfigAddress(Controller, I2C_PCI_VENDOR_DEVICE)) !=
         I2C_PCI_FUNCTION_ABSENT;
}

// TRUE when the function decodes its memory BARs.
static BOOLEAN MemoryDecodingOn(const I2C_CONTROLLER *Controller) {
  return (MmioRead32(ControllerConfigAddress(Controller, I2C_PCI_COMMAND)) &
          I2C_PCI_COMMAND_MEMORY) != 0;
}

// Returns the base the platform records for Bus's controller: its NVS copy, else the live BAR0
// of a decoding function, else the table's Bar0; 0 when the Global NVS area cannot be found.
UINT64 GetI2cControllerBase(UINT8 Bus) {
  if (Bus > I2C_MAX_BUS) {
    return 0;
  }
  UINT8 *Area = nullptr;
  if (LocateGlobalNvsArea(&Area) != EFI_SUCCESS) {
    return 0;
  }
  const UINT64 Slot = ReadNvsSlot64(Area, Bus);
  if (Slot != 0) {
    return Slot;
  }
  I2C_CONTROLLER *Controller = ControllerOfBus(Bus);
  if (!ControllerVisible(Controller) || !MemoryDecodingOn(Controller)) {
    return Controller->Bar0;
  }
  CopyLiveBars(Controller);
  return Controller->Bar0;
}

// TRUE when the PMC's function-disable register switches Bus's controller off.
static BOOLEAN ControllerSwitchedOff(UINT8 Bus) {
  const UINTN PmcBase =
      MmioRead32(PciExpressAddress(0, PCU_DEVICE, PCU_FUNCTION, PCU_PMC_BASE_OFFSET)) &
      PCU_PMC_BASE_ADDRESS_MASK;
  const UINT32 FunctionDisable = MmioRead32(PmcBase + PMC_FUNCTION_DISABLE_OFFSET);
  return (FunctionDisable & (1U << (PMC_FUNCTION_DISABLE_I2C_SHIFT + Bus))) != 0;
}

// A hidden function: takes the platform's NVS copy of Bar0 when there is one. Without boot
// services EFI_OUT_OF_RESOURCES; otherwise EFI_SUCCESS, the table untouched when the area
// cannot be found or the slot is empty.
static EFI_STATUS AdoptNvsBase(UINT8 Bus, I2C_CONTROLLER *Controller) {
  UINT8 *Area = nullptr;
  const EFI_STATUS Status = LocateGlobalNvsArea(&Area);
  if (Status == EFI_OUT_OF_RESOURCES) {
    return Status;
  }
  if (Status != EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  const UINT32 Slot = ReadNvsSlot32(Area, Bus);
  if (Slot != 0) {
    Controller->Bar0 = Slot;
  }
  return EFI_SUCCESS;
}

// Assigns the table's bases to a function that does not decode yet, then turns on memory
// decoding and bus mastering.
static VOID AssignBars(I2C_CONTROLLER *Controller) {
  MmioWrite32(ControllerConfigAddress(Controller, I2C_PCI_BAR0),
              static_cast<UINT32>(Controller->Bar0) & I2C_PCI_BAR_ADDRESS_MASK);
  MmioWrite32(ControllerConfigAddress(Controller, I2C_PCI_BAR1),
              static_cast<UINT32>(Controller->Bar1) & I2C_PCI_BAR_ADDRESS_MASK);
  const UINTN Command = ControllerConfigAddress(Controller, I2C_PCI_COMMAND);
  MmioWrite32(Command, MmioRead32(Command) | I2C_PCI_COMMAND_MEMORY | I2C_PCI_COMMAND_BUS_MASTER);
}

// Brings Bus's controller to decode at the table's Bar0 (updated from the live BARs or the NVS
// copy) and out of reset. EFI_NOT_READY when the PMC has it switched off; EFI_OUT_OF_RESOURCES
// for a hidden one without boot services.
EFI_STATUS EnableI2cController(UINT8 Bus) {
  if (Bus > I2C_MAX_BUS) {
    return EFI_INVALID_PARAMETER;
  }
  if (ControllerSwitchedOff(Bus)) {
    return EFI_NOT_READY;
  }
  I2C_CONTROLLER *Controller = ControllerOfBus(Bus);
  // The platform hides a function it has set up itself; only its base is needed then.
  if (!ControllerVisible(Controller)) {
    return AdoptNvsBase(Bus, Controller);
  }
  if (MemoryDecodingOn(Controller)) {
    CopyLiveBars(Controller);
  } else {
    AssignBars(Controller);
  }
  MmioWrite32(static_cast<UINTN>(Controller->Bar0) + I2C_PRIVATE_RESET, I2C_PRIVATE_RESET_RELEASE);
  return EFI_SUCCESS;
}

// TargetAddress value for SlaveAddress: 7-bit up to 0x7F, 10-bit addressing above.
static UINT32 TargetAddressOf(UINT16 SlaveAddress) {
  if (SlaveAddress <= I2C_7BIT_ADDRESS_MAX) {
    return SlaveAddress;
  }
  return (SlaveAddress & I2C_TARGET_10BIT_MASK) | I2C_TARGET_10BIT;
}

// Polls the register until (value AND Mask) equals Expected, waiting DelayUs between reads, at
// most Limit waits. Returns TRUE when it did.
static BOOLEAN WaitRegisterBits(UINTN Address, UINT32 Mask, UINT32 Expected, UINTN Limit,
                                UINTN DelayUs) {
  for (UINTN Waits = 0;; Waits++) {
    if ((MmioRead32(Address) & Mask) == Expected) {
      return TRUE;
    }
    if (Waits == Limit) {
      return FALSE;
    }
    MicroSecondDelay(DelayUs);
  }
}

// Writes a run of set-up registers of the controller at Base, in table order.
static VOID WriteRegisterTable(UINT64 Base, const I2C_REGISTER_VALUE *Table, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    MmioWrite32(static_cast<UINTN>(Base + Table[Index].Offset), Table[Index].Value);
  }
}

// Disables the current controller, programs it as a fast-mode master for Target and enables
// it again. Unconfirmed disable or enable is not an error: the controller is used regardless.
static VOID ProgramController(UINT64 Base, UINT32 Target) {
  MmioWrite32(static_cast<UINTN>(Base + I2C_ENABLE), I2C_ENABLE_OFF);
  WaitRegisterBits(static_cast<UINTN>(Base + I2C_ENABLE_STATUS), I2C_ENABLE_STATUS_ENABLED, 0,
                   I2C_STATE_POLL_LIMIT, I2C_STATE_POLL_US);
  WriteRegisterTable(Base, I2C_TIMING_SETUP,
                     sizeof(I2C_TIMING_SETUP) / sizeof(I2C_TIMING_SETUP[0]));
  MmioWrite32(static_cast<UINTN>(Base + I2C_TARGET_ADDRESS), Target);
  WriteRegisterTable(Base, I2C_MODE_SETUP, sizeof(I2C_MODE_SETUP) / sizeof(I2C_MODE_SETUP[0]));
  WaitRegisterBits(static_cast<UINTN>(Base + I2C_ENABLE_STATUS), I2C_ENABLE_STATUS_ENABLED,
                   I2C_ENABLE_STATUS_ENABLED, I2C_STATE_POLL_LIMIT, I2C_STATE_POLL_US);
}

// Makes Bus's controller current, addressed to SlaveAddress: only the target changes when it is
// current and unmoved, otherwise it is enabled and programmed. EFI_INVALID_PARAMETER for a bad
// bus or address, EFI_DEVICE_ERROR when the controller never goes idle, or the enable failure.
EFI_STATUS I2cInitTarget(UINT8 Bus, UINT16 SlaveAddress) {
  if (SlaveAddress > I2C_MAX_SLAVE_ADDRESS || Bus > I2C_MAX_BUS) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Target = TargetAddressOf(SlaveAddress);
  if (mI2cBase != 0) {
    MmioWrite32(static_cast<UINTN>(mI2cBase + I2C_TARGET_ADDRESS), Target);
  }
  I2C_CONTROLLER *Controller = ControllerOfBus(Bus);
  // Fast path: the controller is current and the platform has not moved it.
  if (mI2cBase == Controller->Bar0) {
    const UINT32 Base = static_cast<UINT32>(GetI2cControllerBase(Bus));
    if (Base == 0 || Base == mI2cBase) {
      return EFI_SUCCESS;
    }
  }
  const EFI_STATUS Status = EnableI2cController(Bus);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mI2cBase = static_cast<UINT32>(Controller->Bar0);
  if (!WaitRegisterBits(static_cast<UINTN>(mI2cBase + I2C_STATUS), I2C_STATUS_MASTER_ACTIVITY, 0,
                        I2C_STATE_POLL_LIMIT, I2C_STATE_POLL_US)) {
    return EFI_DEVICE_ERROR;
  }
  ProgramController(mI2cBase, Target);
  // An abort left from before would fail the first transfer.
  MmioRead32(static_cast<UINTN>(mI2cBase + I2C_CLEAR_TX_ABORT));
  return EFI_SUCCESS;
}

// TRUE when the current controller reports a transmit abort; clears it then.
static BOOLEAN TakeTxAbort(UINT64 Base) {
  if ((MmioRead32(static_cast<UINTN>(Base + I2C_RAW_INTERRUPT_STATUS)) & I2C_INTERRUPT_TX_ABORT) ==
      0) {
    return FALSE;
  }
  MmioRead32(static_cast<UINTN>(Base + I2C_CLEAR_TX_ABORT));
  return TRUE;
}

// Waits, at most 1024 times, until the master is idle: the STOP that ends its transaction, also
// the one it sends after a NACK, is on the bus. A master still busy after the bound is left so.
static VOID WaitMasterIdle(UINT64 Base) {
  for (UINTN Waits = 0; Waits < I2C_MASTER_IDLE_POLL_LIMIT; Waits++) {
    if ((MmioRead32(static_cast<UINTN>(Base + I2C_STATUS)) & I2C_STATUS_MASTER_ACTIVITY) == 0) {
      return;
    }
    MicroSecondDelay(I2C_TRANSFER_STEP_US);
  }
}

// Waits until the transmit FIFO has room. EFI_DEVICE_ERROR on a transmit abort (cleared, and
// returned once the STOP after it is on the bus, so that the caller gives the shared bus back
// only after it) or when no room appears within the bound.
static EFI_STATUS WaitTxRoom(UINT64 Base) {
  for (UINTN Waits = 0;; Waits++) {
    const UINT32 Status = MmioRead32(static_cast<UINTN>(Base + I2C_STATUS));
    if (TakeTxAbort(Base)) {
      WaitMasterIdle(Base);
      return EFI_DEVICE_ERROR;
    }
    if ((Status & I2C_STATUS_TX_NOT_FULL) != 0) {
      return EFI_SUCCESS;
    }
    if (Waits == I2C_TX_ROOM_WAIT_LIMIT) {
      return EFI_DEVICE_ERROR;
    }
    MicroSecondDelay(I2C_TRANSFER_STEP_US);
  }
}

// Waits until the transmit FIFO is empty, at most 1024 waits (not an error); *Drained says
// whether it emptied. Returns EFI_DEVICE_ERROR when a transmit abort was seen (and cleared)
// meanwhile.
static EFI_STATUS WaitTxDrained(UINT64 Base, BOOLEAN *Drained) {
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Waits = 0;; Waits++) {
    if ((MmioRead16(static_cast<UINTN>(Base + I2C_RAW_INTERRUPT_STATUS)) &
         I2C_INTERRUPT_TX_ABORT) != 0) {
      Status = EFI_DEVICE_ERROR;
      MmioRead16(static_cast<UINTN>(Base + I2C_CLEAR_TX_ABORT));
    }
    *Drained = MmioRead16(static_cast<UINTN>(Base + I2C_TX_FIFO_LEVEL)) == 0;
    if (*Drained || Waits == I2C_TX_DRAIN_POLL_LIMIT) {
      return Status;
    }
    MicroSecondDelay(I2C_TRANSFER_STEP_US);
  }
}

// After the last byte of a transaction has left the FIFO: waits until the master has clocked it
// out and ended the transaction, so that the caller gives the shared bus back only once its
// transfer is over. EFI_DEVICE_ERROR (cleared) when the slave did not acknowledge that byte.
static EFI_STATUS WaitTransactionEnd(UINT64 Base) {
  WaitMasterIdle(Base);
  return TakeTxAbort(Base) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// Selects controller and target, then sends Buffer[0] with the restart and stop bits asked for;
// with Stop, returns once the transaction has ended on the bus. EFI_INVALID_PARAMETER unless
// exactly one byte is given; EFI_DEVICE_ERROR on a transmit abort or a transmit FIFO that never
// makes room; otherwise the set-up's failure.
EFI_STATUS I2cWriteBytes(UINT8 Bus, UINT8 SlaveAddress, UINTN Length, const UINT8 *Buffer,
                         BOOLEAN Restart, BOOLEAN Stop) {
  if (Length != 1 || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = I2cInitTarget(Bus, SlaveAddress);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = WaitTxRoom(mI2cBase);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT32 Command =
      Buffer[0] | (Restart ? I2C_COMMAND_RESTART : 0) | (Stop ? I2C_COMMAND_STOP : 0);
  MmioWrite32(static_cast<UINTN>(mI2cBase + I2C_DATA_COMMAND), Command);
  MicroSecondDelay(I2C_TRANSFER_STEP_US);
  BOOLEAN Drained = FALSE;
  Status = WaitTxDrained(mI2cBase, &Drained);
  // The FIFO empties when the master takes the byte, before the byte is on the wire; an abort
  // empties it at once, and the STOP follows.
  if (!Drained || (!EFI_ERROR(Status) && !Stop)) {
    return Status;
  }
  const EFI_STATUS EndStatus = WaitTransactionEnd(mI2cBase);
  return EFI_ERROR(Status) ? Status : EndStatus;
}

// Discards bytes already waiting in the receive FIFO (a late answer to an earlier read), so
// that they are not taken for the answer to this one.
static VOID DiscardStaleBytes(UINT64 Base) {
  for (UINTN Index = 0; Index < I2C_RX_DRAIN_LIMIT; Index++) {
    if ((MmioRead32(static_cast<UINTN>(Base + I2C_STATUS)) & I2C_STATUS_RX_NOT_EMPTY) == 0) {
      return;
    }
    MmioRead32(static_cast<UINTN>(Base + I2C_DATA_COMMAND));
  }
}

// Reads [Buffer, BufferEnd) from the current target, one read command per byte, each with the
// stop bit when Stop is TRUE. EFI_TIMEOUT when not every byte arrived within 1024 idle passes;
// EFI_DEVICE_ERROR on a transmit abort, a transmit FIFO that never makes room, or no current
// controller.
EFI_STATUS I2cReadBytes(UINT8 *Buffer, BOOLEAN Stop, UINT8 *BufferEnd) {
  if (Buffer == nullptr || mI2cBase == 0) {
    return Buffer == nullptr ? EFI_INVALID_PARAMETER : EFI_DEVICE_ERROR;
  }
  const UINT64 Base = mI2cBase;
  DiscardStaleBytes(Base);
  const UINT32 Command = I2C_COMMAND_READ | (Stop ? I2C_COMMAND_STOP : 0);
  UINT8 *CommandCursor = Buffer;
  UINT8 *ReceiveCursor = Buffer;
  UINTN IdlePasses = 0;
  UINTN RoomWaits = 0;
  while (CommandCursor < BufferEnd || ReceiveCursor < BufferEnd) {
    if (TakeTxAbort(Base)) {
      WaitMasterIdle(Base); // the STOP after the NACK
      return EFI_DEVICE_ERROR;
    }
    const UINT32 Status = MmioRead32(static_cast<UINTN>(Base + I2C_STATUS));
    if ((Status & I2C_STATUS_RX_NOT_EMPTY) != 0 && ReceiveCursor < BufferEnd) {
      *ReceiveCursor++ = static_cast<UINT8>(
          MmioRead32(static_cast<UINTN>(Base + I2C_DATA_COMMAND)) & I2C_DATA_MASK);
    }
    if (CommandCursor >= BufferEnd) {
      MicroSecondDelay(I2C_TRANSFER_STEP_US);
      if (++IdlePasses == I2C_READ_IDLE_LIMIT) {
        // A byte still on its way keeps the transaction on the bus: its STOP is waited for
        // (bounded), so that the caller gives the shared bus back only after it.
        WaitMasterIdle(Base);
        return ReceiveCursor < BufferEnd ? EFI_TIMEOUT : EFI_SUCCESS;
      }
    } else if ((Status & I2C_STATUS_TX_NOT_FULL) == 0) {
      if (RoomWaits++ == I2C_TX_ROOM_WAIT_LIMIT) {
        return EFI_DEVICE_ERROR;
      }
      MicroSecondDelay(I2C_READ_TX_FULL_WAIT_US);
    } else {
      MmioWrite32(static_cast<UINTN>(Base + I2C_DATA_COMMAND), Command);
      MicroSecondDelay(I2C_TRANSFER_STEP_US);
      CommandCursor++;
    }
  }
  return EFI_SUCCESS;
}
