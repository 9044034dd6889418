// The own operations of the five PMIC variants. Each keeps its slot's name and lives in its
// variant's namespace (Pmic0::InitPmic is mPmic0Ops's InitPmic); the operations of one
// variant call each other directly, never through a table.
// Each operation's contract (what it does, what it returns when) is the comment at its
// definition in its variant's unit.
#pragma once

#include "PmicOps.h"
#include "RegInit.h"

// What a variant keeps between its own calls within one boot (in the variant's unit).
extern UINT8 mPmicFlagCache;  // variant 2: the flag variable's byte, 0xFF until read
extern UINT8 mPmic1CalOffset; // variant 1: the last ReadAdcChannel0's calibration
extern INT8 mPmic1CalGain;
extern UINT8 mPmic3StatusHigh; // variant 3: the status word InitPmic captured
extern UINT8 mPmic3StatusLow;

// Power-unit set-up shared by variants 0 and 4: register 0x104 takes Value (0 when the
// platform's configuration flag is set), registers 0x105 to 0x10E are cleared.
VOID ProgramPowerUnitBlock(UINT32 Value);

namespace Pmic0 {
UINT8 ReadRegister(UINT8 Register);
EFI_STATUS WriteRegister(UINT8 Register, UINT8 Value);
UINT8 ReadSecondaryRegister(UINT8 Register);
EFI_STATUS WriteSecondaryRegister(UINT8 Register, UINT8 Value);
EFI_STATUS InitThermalRegisters();
EFI_STATUS InitGpio();
EFI_STATUS InitRegisterSet1();
EFI_STATUS InitRegisterSet2();
EFI_STATUS InitPmic();
EFI_STATUS GetStatusFlags(UINT8 *Flags);
BOOLEAN QueryStatusA();
BOOLEAN QueryStatusB();
BOOLEAN QueryStatusC();
VOID ClearStatusFlags();
VOID ClearStatusWord();
UINT16 GetStatusWord();
BOOLEAN QueryStatusD();
EFI_STATUS SaveAndDisableControl(UINT8 *Saved);
EFI_STATUS RestoreControl(UINT8 Saved);
BOOLEAN QueryStatusE();
EFI_STATUS ProgramProtectedRegister();
VOID ProgramProtectedBlock();
EFI_STATUS SetModeBits(UINT8 Mode);
UINT16 ReadAdcChannel1();
UINT16 ReadAdcChannel0();
UINT8 GetPackedFlags2();
UINT8 GetPackedFlags4();
EFI_STATUS GetDeviceId(UINT8 *Id, UINT8 *SubId);
} // namespace Pmic0

namespace Pmic1 {
UINT8 ReadRegister(UINT8 Register);
EFI_STATUS WriteRegister(UINT8 Register, UINT8 Value);
EFI_STATUS InitRegisterSet1();
EFI_STATUS InitPmic();
EFI_STATUS GetStatusFlags(UINT8 *Flags);
EFI_STATUS GetExtendedStatusFlags(UINT32 *Flags);
EFI_STATUS GetAuxStatusFlags(UINT32 *Flags);
BOOLEAN QueryStatusC();
EFI_STATUS ClearExtendedStatusFlags();
VOID ClearStatusFlags();
UINT16 GetStatusWord();
BOOLEAN QueryStatusD();
UINT16 ReadAdcChannel0();
EFI_STATUS GetDeviceId(UINT8 *Id, UINT8 *SubId);
BOOLEAN IsMeasurementInRange();
EFI_STATUS SetControlVerified();
EFI_STATUS InitTypeDetection();
BOOLEAN DetectType(UINT8 *Type);
EFI_STATUS GetPendingStatus(UINTN *Status);
UINT16 ReadAdcSample();
UINT32 Read32BitValue();
UINT32 Read24BitValue();
EFI_STATUS ApplyTypeSetting(UINT32 Setting);
UINT8 ReadAndClearStatus();
} // namespace Pmic1

namespace Pmic2 {
UINT8 ReadRegister(UINT8 Register);
EFI_STATUS WriteRegister(UINT8 Register, UINT8 Value);
EFI_STATUS InitThermalRegisters();
EFI_STATUS InitGpio();
EFI_STATUS InitRegisterSet1();
EFI_STATUS InitPmic();
EFI_STATUS GetStatusFlags(UINT8 *Flags);
EFI_STATUS GetExtendedStatusFlags(UINT32 *Flags);
EFI_STATUS GetAuxStatusFlags(UINT32 *Flags);
BOOLEAN QueryStatusA();
BOOLEAN QueryStatusC();
VOID ClearStatusFlags();
UINT16 GetStatusWord();
BOOLEAN QueryStatusD();
EFI_STATUS SaveAndDisableControl(UINT8 *Saved);
EFI_STATUS RestoreControl(UINT8 Saved);
UINT16 ReadAdcChannel0();
EFI_STATUS GetDeviceId(UINT8 *Id, UINT8 *SubId);
UINT16 ReadLevelIfValid();
BOOLEAN IsMeasurementInRange();
EFI_STATUS SetControlVerified();
UINT16 ReadLevel();
EFI_STATUS InitTypeDetection();
BOOLEAN DetectType(UINT8 *Type);
EFI_STATUS GetPendingStatus(UINTN *Status);
EFI_STATUS ApplyTypeSetting(UINT32 Setting);
UINT8 ReadAndClearStatus();
BOOLEAN QueryStatusF();
} // namespace Pmic2

namespace Pmic3 {
EFI_STATUS InitPmic();
EFI_STATUS GetStatusFlags(UINT8 *Flags);
BOOLEAN QueryStatusC();
VOID ClearStatusFlags();
VOID ClearStatusWord();
UINT16 GetStatusWord();
BOOLEAN QueryStatusD();
UINT16 ReadAdcChannel1();
BOOLEAN IsMeasurementInRange();
UINT8 ReadAndClearStatus();
} // namespace Pmic3

namespace Pmic4 {
EFI_STATUS InitPmic();
} // namespace Pmic4
