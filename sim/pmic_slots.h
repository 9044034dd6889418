// Every slot of PMIC_OPS, in slot order: its member name, its type, and how its result reads
// (an EFI_STATUS, a BOOLEAN, a number, or nothing). The slot calls, the tables' test and the
// report walk this list; the static_asserts below hold it to the driver's record, which stays
// the plain struct the platform's engineers write.
#pragma once

#include <cstddef>
#include <iterator>
#include <type_traits>

#include "../driver/pmic/PmicOps.h"

// X(Name, MemberType, ResultKind)
#define PMIC_OPS_SLOTS(X)                                                                          \
  X(ReadRegister, PMIC_READ_REGISTER, Number)                                                      \
  X(WriteRegister, PMIC_WRITE_REGISTER, Status)                                                    \
  X(ReadSecondaryRegister, PMIC_READ_REGISTER, Number)                                             \
  X(WriteSecondaryRegister, PMIC_WRITE_REGISTER, Status)                                           \
  X(InitThermalRegisters, PMIC_STEP, Status)                                                       \
  X(InitGpio, PMIC_STEP, Status)                                                                   \
  X(InitRegisterSet1, PMIC_STEP, Status)                                                           \
  X(InitRegisterSet2, PMIC_STEP, Status)                                                           \
  X(InitPmic, PMIC_STEP, Status)                                                                   \
  X(ApplyRegInitTable, PMIC_APPLY_REG_INIT_TABLE, Status)                                          \
  X(GetStatusFlags, PMIC_GET_FLAGS8, Status)                                                       \
  X(GetExtendedStatusFlags, PMIC_GET_FLAGS32, Status)                                              \
  X(GetAuxStatusFlags, PMIC_GET_FLAGS32, Status)                                                   \
  X(QueryStatusA, PMIC_QUERY, Boolean)                                                             \
  X(QueryStatusB, PMIC_QUERY, Boolean)                                                             \
  X(QueryStatusC, PMIC_QUERY, Boolean)                                                             \
  X(ClearExtendedStatusFlags, PMIC_STEP, Status)                                                   \
  X(ClearStatusFlags, PMIC_ACTION, Void)                                                           \
  X(ClearStatusWord, PMIC_ACTION, Void)                                                            \
  X(GetStatusWord, PMIC_READ16, Number)                                                            \
  X(QueryStatusD, PMIC_QUERY, Boolean)                                                             \
  X(SaveAndDisableControl, PMIC_SAVE_CONTROL, Status)                                              \
  X(RestoreControl, PMIC_RESTORE_CONTROL, Status)                                                  \
  X(QueryStatusE, PMIC_QUERY, Boolean)                                                             \
  X(ProgramProtectedRegister, PMIC_STEP, Status)                                                   \
  X(ProgramProtectedBlock, PMIC_ACTION, Void)                                                      \
  X(Reserved26, PMIC_STEP, Status)                                                                 \
  X(SetModeBits, PMIC_SET_MODE, Status)                                                            \
  X(ReadAdcChannel1, PMIC_READ16, Number)                                                          \
  X(ReadAdcChannel0, PMIC_READ16, Number)                                                          \
  X(GetPackedFlags2, PMIC_READ8, Number)                                                           \
  X(GetPackedFlags4, PMIC_READ8, Number)                                                           \
  X(GetDeviceId, PMIC_GET_DEVICE_ID, Status)                                                       \
  X(Reserved33, PMIC_STEP, Status)                                                                 \
  X(ReadLevelIfValid, PMIC_READ16, Number)                                                         \
  X(IsMeasurementInRange, PMIC_QUERY, Boolean)                                                     \
  X(SetControlVerified, PMIC_STEP, Status)                                                         \
  X(ReadLevel, PMIC_READ16, Number)                                                                \
  X(InitTypeDetection, PMIC_STEP, Status)                                                          \
  X(DetectType, PMIC_DETECT_TYPE, Boolean)                                                         \
  X(GetPendingStatus, PMIC_GET_PENDING_STATUS, Status)                                             \
  X(ReadAdcSample, PMIC_READ16, Number)                                                            \
  X(Read32BitValue, PMIC_READ32, Number)                                                           \
  X(Read24BitValue, PMIC_READ32, Number)                                                           \
  X(ApplyTypeSetting, PMIC_APPLY_SETTING, Status)                                                  \
  X(ReadAndClearStatus, PMIC_READ8, Number)                                                        \
  X(QueryStatusF, PMIC_QUERY, Boolean)

namespace sim {

// The position of each slot in the list, which is its position in PMIC_OPS.
enum PmicSlotIndex : size_t {
// Each row becomes one enumerator with no value of its own, so numbering starts at 0 and follows
// the list: kPmicSlotReadRegister is 0, kPmicSlotWriteRegister is 1 and
// kPmicSlotReadSecondaryRegister is 2. Inserting, removing or moving a row renumbers the rows
// after it. The enum is unscoped, so the kPmicSlot prefix is what keeps these names apart from
// others in the namespace.
#define PMIC_SLOT_INDEX(Name, Type, Result) kPmicSlot##Name,
  // Every expansion ends in a comma, the last one too, which an enumerator list allows. There is
  // no closing count enumerator; the number of slots comes from PMIC_OPS_SLOT_COUNT.
  PMIC_OPS_SLOTS(PMIC_SLOT_INDEX)
#undef PMIC_SLOT_INDEX
};

// Two checks for each row, because neither is enough alone. Many slots share one type: swapping
// the InitGpio and InitPmic rows, both PMIC_STEP, would pass the type check, and the offset check
// catches it. With 8-byte pointers, WriteSecondaryRegister has index 3 and so must stand 24 bytes
// after the header. The same rule leaves no room for padding between slots, which code that finds
// a slot by multiplying its index depends on. #Name joins with the text after it, so a failing
// check names its slot.
#define PMIC_SLOT_MATCHES_RECORD(Name, Type, Result)                                               \
  static_assert(std::is_same_v<decltype(PMIC_OPS::Name), Type>, #Name " has the record's type");   \
  static_assert(offsetof(PMIC_OPS, Name) ==                                                        \
                    PMIC_OPS_HEADER_SIZE + kPmicSlot##Name * sizeof(VOID *),                       \
                #Name " stands at its slot in the record");
// Expanded at namespace scope, so the checks run at compile time wherever the header is included
// and add no code. Each expansion already ends in a semicolon, hence none here. A row missing from
// the middle of the list gives every later row an index one too low, and their offset checks fail.
PMIC_OPS_SLOTS(PMIC_SLOT_MATCHES_RECORD)
#undef PMIC_SLOT_MATCHES_RECORD

// Slot names in slot order.
inline constexpr const char *kPmicSlotNames[] = {
#define PMIC_SLOT_NAME(Name, Type, Result) #Name,
    PMIC_OPS_SLOTS(PMIC_SLOT_NAME)
#undef PMIC_SLOT_NAME
};
// Catches what the checks on single rows cannot: if only the last row is missing, every remaining
// row still has the right type and offset, but the array comes out one name short of
// PMIC_OPS_SLOT_COUNT. When a slot is added to the record, the list and that count have to change
// together, or the build stops here.
static_assert(std::size(kPmicSlotNames) == PMIC_OPS_SLOT_COUNT,
              "the list names every slot of PMIC_OPS");

} // namespace sim
