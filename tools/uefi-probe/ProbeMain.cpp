// A UEFI application that calls, through the driver's own definitions, every boot service,
// runtime service and protocol member the driver uses, on a real firmware, and runs the
// driver's HOB walk and table removal there. One line per check on the console:
//   PROBE <check>: PASS <detail>   or   PROBE <check>: FAIL <detail>
// then a summary line, and the machine is shut down so that a test need not wait.
#include "../../driver/acpi/ThermalTables.h"
#include "../../driver/base/ByteAccess.h"
#include "../../driver/base/FirmwareTables.h"
#include "../../driver/base/HobList.h"
#include "../../driver/pmic/PmicFlagVariable.h"
#include "../../driver/uefi/Acpi.h"
#include "../../driver/uefi/AcpiProtocols.h"
#include "../../driver/uefi/FirmwareVolume2.h"
#include "../../driver/uefi/PiHob.h"
#include "../../driver/uefi/UefiTables.h"

// The driver never writes to the console, so its definitions leave this protocol opaque; the
// probe needs only its two leading members.
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_STATUS(EFIAPI *Reset)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI *OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String);
};

namespace {

// A GUID no firmware names a HOB with.
constexpr EFI_GUID ABSENT_HOB_GUID = {
    0x5C0F1A2B, 0x3D4E, 0x4F60, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8}};

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *mConOut;
UINTN mPassed;
UINTN mFailed;

VOID Print(const CHAR16 *Text) {
  mConOut->OutputString(mConOut, Text);
}

VOID PrintAscii(const char *Text) {
  CHAR16 Buffer[128];
  UINTN Length = 0;
  while (Text[Length] != 0 && Length < 127) {
    Buffer[Length] = static_cast<CHAR16>(Text[Length]);
    Length++;
  }
  Buffer[Length] = 0;
  Print(Buffer);
}

VOID PrintHex(UINT64 Value) {
  CHAR16 Buffer[19] = u"0x";
  int Digits = 1;
  while (Digits < 16 && (Value >> (4 * Digits)) != 0) {
    Digits++;
  }
  for (int Index = 0; Index < Digits; Index++) {
    const UINT32 Nibble = (Value >> (4 * (Digits - 1 - Index))) & 0xF;
    Buffer[2 + Index] = static_cast<CHAR16>(Nibble < 10 ? u'0' + Nibble : u'A' + Nibble - 10);
  }
  Buffer[2 + Digits] = 0;
  Print(Buffer);
}

VOID PrintDecimal(UINTN Value) {
  CHAR16 Buffer[21];
  int Index = 20;
  Buffer[Index] = 0;
  do {
    Buffer[--Index] = static_cast<CHAR16>(u'0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  Print(Buffer + Index);
}

// Starts a result line; the caller prints its detail and ends it with EndLine.
VOID Check(const char *Name, bool Passed) {
  Passed ? mPassed++ : mFailed++;
  Print(u"PROBE ");
  PrintAscii(Name);
  Print(Passed ? u": PASS " : u": FAIL ");
}

VOID EndLine() {
  Print(u"\r\n");
}

// Name, then " = value" pairs: a result line with its numbers.
VOID CheckValue(const char *Name, bool Passed, const char *What, UINT64 Value) {
  Check(Name, Passed);
  PrintAscii(What);
  Print(u"=");
  PrintHex(Value);
  EndLine();
}

// ---- Task priority ----

VOID ProbeTpl() {
  const EFI_TPL Old = mBootServices->RaiseTPL(TPL_HIGH_LEVEL);
  // Raising again from TPL_HIGH_LEVEL returns the level now in force.
  const EFI_TPL Raised = mBootServices->RaiseTPL(TPL_HIGH_LEVEL);
  mBootServices->RestoreTPL(Raised);
  mBootServices->RestoreTPL(Old);
  const EFI_TPL After = mBootServices->RaiseTPL(TPL_CALLBACK);
  mBootServices->RestoreTPL(After);
  CheckValue("RaiseTPL", Old == TPL_APPLICATION && Raised == TPL_HIGH_LEVEL, "returned", Old);
  CheckValue("RestoreTPL", After == TPL_APPLICATION, "level after restore", After);
}

// ---- Pool ----

VOID ProbePool() {
  VOID *Buffer = nullptr;
  const EFI_STATUS Status = mBootServices->AllocatePool(EfiReservedMemoryType, 64, &Buffer);
  CheckValue("AllocatePool(EfiReservedMemoryType)", Status == EFI_SUCCESS && Buffer != nullptr,
             "status", Status);
  if (Status != EFI_SUCCESS || Buffer == nullptr) {
    return;
  }
  // CopyBytes into firmware memory, overlapping as the driver may use it.
  static const UINT8 Pattern[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  CopyBytes(Bytes, Pattern, sizeof(Pattern));
  CopyBytes(Bytes + 2, Bytes, 6);
  const bool Copied =
      Bytes[0] == 1 && Bytes[1] == 2 && Bytes[2] == 1 && Bytes[3] == 2 && Bytes[7] == 6;
  CheckValue("CopyBytes", Copied, "byte 7", Bytes[7]);
  const EFI_STATUS Freed = mBootServices->FreePool(Buffer);
  CheckValue("FreePool", Freed == EFI_SUCCESS, "status", Freed);
}

// ---- Events ----

struct NOTIFY_RECORD {
  UINTN Calls;
  EFI_TPL Tpl;
};

VOID EFIAPI RecordNotify(EFI_EVENT, VOID *Context) {
  auto *Record = static_cast<NOTIFY_RECORD *>(Context);
  // RaiseTPL returns the level the notify function runs at.
  Record->Tpl = mBootServices->RaiseTPL(TPL_HIGH_LEVEL);
  mBootServices->RestoreTPL(Record->Tpl);
  Record->Calls++;
}

VOID ProbeEvents() {
  NOTIFY_RECORD Record = {0, 0};
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = mBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify,
                                                   &Record, &EFI_EVENT_GROUP_READY_TO_BOOT, &Event);
  CheckValue("CreateEventEx(ready-to-boot group)", Status == EFI_SUCCESS && Event != nullptr,
             "status", Status);
  if (Status != EFI_SUCCESS) {
    return;
  }
  // Signalling one member of a group signals the whole group, as the boot manager does.
  NOTIFY_RECORD Other = {0, 0};
  EFI_EVENT Signaller = nullptr;
  Status = mBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &Other,
                                        &EFI_EVENT_GROUP_READY_TO_BOOT, &Signaller);
  const bool NotYet = Record.Calls == 0;
  const EFI_STATUS Signalled =
      Status == EFI_SUCCESS ? mBootServices->SignalEvent(Signaller) : Status;
  CheckValue("group signalled", Signalled == EFI_SUCCESS && NotYet && Record.Calls == 1,
             "notify calls", Record.Calls);
  CheckValue("notify TPL", Record.Tpl == TPL_CALLBACK, "TPL", Record.Tpl);
  const EFI_STATUS Closed = mBootServices->CloseEvent(Event);
  if (Signaller != nullptr) {
    mBootServices->CloseEvent(Signaller);
  }
  CheckValue("CloseEvent", Closed == EFI_SUCCESS, "status", Closed);
}

// ---- Protocols ----

VOID ProbeProtocols() {
  VOID *Table = nullptr;
  EFI_STATUS Status = mBootServices->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, &Table);
  CheckValue("LocateProtocol(ACPI Table)", Status == EFI_SUCCESS && Table != nullptr, "status",
             Status);

  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  Status = mBootServices->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID,
                                             nullptr, &Count, &Handles);
  CheckValue("LocateHandleBuffer(ByProtocol, FV2)",
             Status == EFI_SUCCESS && Count > 0 && Handles != nullptr, "handles", Count);
  if (Status != EFI_SUCCESS || Handles == nullptr) {
    return;
  }
  UINTN Answered = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Volume = nullptr;
    if (mBootServices->HandleProtocol(Handles[Index], &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID,
                                      &Volume) == EFI_SUCCESS &&
        Volume != nullptr) {
      Answered++;
    }
  }
  CheckValue("HandleProtocol(FV2)", Answered == Count, "interfaces", Answered);
  mBootServices->FreePool(Handles);

  VOID *Support = nullptr;
  Status = mBootServices->LocateProtocol(&EFI_ACPI_SUPPORT_PROTOCOL_GUID, nullptr, &Support);
  // This firmware has only the UEFI ACPI Table protocol; the loader then installs nothing.
  CheckValue("ACPI Support protocol absent", Status == EFI_NOT_FOUND, "status", Status);
}

// ---- Variables ----

VOID ProbeVariables() {
  const UINT8 Programmed = 1;
  EFI_STATUS Status =
      mRuntimeServices->SetVariable(PMIC_FLAG_VARIABLE_NAME, &PMIC_FLAG_VARIABLE_GUID,
                                    PMIC_FLAG_VARIABLE_ATTRIBUTES, sizeof(Programmed), &Programmed);
  CheckValue("SetVariable(OruPmicFlag, NV+BS+RT)", Status == EFI_SUCCESS, "status", Status);

  // As the driver reads it: no attributes wanted, a one-byte buffer.
  UINT8 Value = 0;
  UINTN Size = sizeof(Value);
  Status = mRuntimeServices->GetVariable(PMIC_FLAG_VARIABLE_NAME, &PMIC_FLAG_VARIABLE_GUID, nullptr,
                                         &Size, &Value);
  CheckValue("GetVariable(OruPmicFlag)", Status == EFI_SUCCESS && Size == 1 && Value == 1, "value",
             Value);

  UINT32 Attributes = 0;
  Size = sizeof(Value);
  Status = mRuntimeServices->GetVariable(PMIC_FLAG_VARIABLE_NAME, &PMIC_FLAG_VARIABLE_GUID,
                                         &Attributes, &Size, &Value);
  CheckValue("variable attributes",
             Status == EFI_SUCCESS && Attributes == PMIC_FLAG_VARIABLE_ATTRIBUTES, "attributes",
             Attributes);

  // Deleting it, so that the probe leaves the store as it found it.
  Status = mRuntimeServices->SetVariable(PMIC_FLAG_VARIABLE_NAME, &PMIC_FLAG_VARIABLE_GUID,
                                         PMIC_FLAG_VARIABLE_ATTRIBUTES, 0, nullptr);
  Size = sizeof(Value);
  const EFI_STATUS Gone = mRuntimeServices->GetVariable(
      PMIC_FLAG_VARIABLE_NAME, &PMIC_FLAG_VARIABLE_GUID, nullptr, &Size, &Value);
  CheckValue("variable deleted", Status == EFI_SUCCESS && Gone == EFI_NOT_FOUND, "status", Gone);
}

// ---- HOB list ----

VOID ProbeHobs() {
  CheckValue("configuration table HOB list", mHobList != nullptr, "address",
             reinterpret_cast<UINTN>(mHobList));
  if (mHobList == nullptr) {
    return;
  }
  const auto *Handoff = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(mHobList);
  CheckValue("HOB list starts with the handoff HOB",
             Handoff->Header.HobType == EFI_HOB_TYPE_HANDOFF, "type", Handoff->Header.HobType);

  // An independent walk to the end HOB, counting, and keeping the first and the last GUID HOB.
  const auto *Hob = static_cast<const UINT8 *>(mHobList);
  const EFI_HOB_GUID_TYPE *FirstGuidHob = nullptr;
  const EFI_HOB_GUID_TYPE *LastGuidHob = nullptr;
  UINTN Count = 0;
  for (;;) {
    const auto *Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Hob);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength < 8 ||
        Count > 100000) {
      break;
    }
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
      LastGuidHob = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Hob);
      if (FirstGuidHob == nullptr) {
        FirstGuidHob = LastGuidHob;
      }
    }
    Count++;
    Hob += Header->HobLength;
  }
  const bool AtEnd = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Hob)->HobType ==
                     EFI_HOB_TYPE_END_OF_HOB_LIST;
  CheckValue("HOB walk ends at the end HOB", AtEnd, "HOBs", Count);
  // Not a check: where the hand-off table says the list ends. Firmware that moves the list
  // leaves the record of the old copy, which the driver's walk must not take as a bound.
  Print(u"PROBE info: end HOB at ");
  PrintHex(reinterpret_cast<UINTN>(Hob));
  Print(u", hand-off table records ");
  PrintHex(Handoff->EfiEndOfHobList);
  EndLine();

  if (FirstGuidHob == nullptr) {
    CheckValue("FindGuidHob finds a present GUID", false, "GUID HOBs", 0);
  } else {
    const EFI_HOB_GUID_TYPE *First = FindGuidHob(&FirstGuidHob->Name, mHobList);
    // The last GUID HOB's name: the walk reaches the far end of the list, and answers with the
    // first HOB of that name.
    const EFI_HOB_GUID_TYPE *Expected = FirstGuidHob;
    while (!GuidsEqual(Expected->Name, LastGuidHob->Name)) {
      const auto *Next = reinterpret_cast<const UINT8 *>(Expected) + Expected->Header.HobLength;
      Expected = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Next);
      while (Expected->Header.HobType != EFI_HOB_TYPE_GUID_EXTENSION) {
        Next += Expected->Header.HobLength;
        Expected = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Next);
      }
    }
    const EFI_HOB_GUID_TYPE *Last = FindGuidHob(&LastGuidHob->Name, mHobList);
    CheckValue("FindGuidHob finds a present GUID", First == FirstGuidHob && Last == Expected, "at",
               reinterpret_cast<UINTN>(Last));
  }
  const EFI_HOB_GUID_TYPE *Absent = FindGuidHob(&ABSENT_HOB_GUID, mHobList);
  CheckValue("FindGuidHob absent GUID", Absent == nullptr, "result",
             reinterpret_cast<UINTN>(Absent));
}

// ---- System table ----

// CRC-32 (IEEE 802.3, reflected), computed here to check the firmware's own.
UINT32 Crc32(const UINT8 *Bytes, UINTN Length) {
  UINT32 Crc = 0xFFFFFFFF;
  for (UINTN Index = 0; Index < Length; Index++) {
    Crc ^= Bytes[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc >> 1) ^ (0xEDB88320 & (0U - (Crc & 1)));
    }
  }
  return ~Crc;
}

VOID ProbeSystemTable() {
  const EFI_TABLE_HEADER &Header = mSystemTable->Hdr;
  CheckValue("system table revision",
             Header.Signature == EFI_SYSTEM_TABLE_SIGNATURE &&
                 Header.Revision >= EFI_2_00_SYSTEM_TABLE_REVISION &&
                 Header.HeaderSize == sizeof(EFI_SYSTEM_TABLE),
             "revision", Header.Revision);

  // The CRC covers HeaderSize bytes with the CRC field itself taken as zero.
  UINT8 Copy[sizeof(EFI_SYSTEM_TABLE)];
  CopyBytes(Copy, mSystemTable, sizeof(Copy));
  reinterpret_cast<EFI_TABLE_HEADER *>(Copy)->CRC32 = 0;
  UINT32 Firmware = 0;
  const EFI_STATUS Status = mBootServices->CalculateCrc32(Copy, sizeof(Copy), &Firmware);
  const UINT32 Own = Crc32(Copy, sizeof(Copy));
  CheckValue("system table CRC32",
             Status == EFI_SUCCESS && Firmware == Header.CRC32 && Own == Header.CRC32, "CRC32",
             Header.CRC32);
}

// ---- Table removal ----

VOID FillTable(EFI_ACPI_DESCRIPTION_HEADER *Table, UINT32 Signature, UINT64 Id) {
  UINT8 *Bytes = reinterpret_cast<UINT8 *>(Table);
  for (UINTN Index = 0; Index < sizeof(*Table); Index++) {
    Bytes[Index] = 0;
  }
  Table->Signature = Signature;
  Table->Length = sizeof(*Table);
  Table->Revision = 2;
  const char Oem[6] = {'P', 'R', 'O', 'B', 'E', ' '};
  for (UINTN Index = 0; Index < 6; Index++) {
    Table->OemId[Index] = static_cast<UINT8>(Oem[Index]);
  }
  Table->OemTableId = Id;
  Table->OemRevision = 1;
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < sizeof(*Table); Index++) {
    Sum = static_cast<UINT8>(Sum + Bytes[Index]);
  }
  Table->Checksum = static_cast<UINT8>(0 - Sum);
}

// Whether the SDT protocol lists a table with this signature and OEM table ID.
bool Installed(EFI_ACPI_SDT_PROTOCOL *Sdt, UINT32 Signature, UINT64 Id) {
  for (UINTN Index = 0; Index < 4096; Index++) {
    EFI_ACPI_SDT_HEADER *Table = nullptr;
    EFI_ACPI_TABLE_VERSION Version = 0;
    UINTN Key = 0;
    if (EFI_ERROR(Sdt->GetAcpiTable(Index, &Table, &Version, &Key)) || Table == nullptr) {
      return false;
    }
    if (ReadUnaligned32(reinterpret_cast<const UINT8 *>(Table)) == Signature &&
        Table->OemTableId == Id) {
      return true;
    }
  }
  return false;
}

VOID ProbeTableRemoval() {
  VOID *TableInterface = nullptr;
  VOID *SdtInterface = nullptr;
  mBootServices->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, &TableInterface);
  const EFI_STATUS SdtStatus =
      mBootServices->LocateProtocol(&EFI_ACPI_SDT_PROTOCOL_GUID, nullptr, &SdtInterface);
  CheckValue("LocateProtocol(ACPI SDT)", SdtStatus == EFI_SUCCESS && SdtInterface != nullptr,
             "status", SdtStatus);
  auto *AcpiTable = static_cast<EFI_ACPI_TABLE_PROTOCOL *>(TableInterface);
  auto *Sdt = static_cast<EFI_ACPI_SDT_PROTOCOL *>(SdtInterface);
  if (AcpiTable == nullptr || Sdt == nullptr) {
    return;
  }

  // The thermal SSDT, a table of another signature with the same OEM table ID (installed
  // first, so the removal must pass it by), and an SSDT with another ID.
  constexpr UINT32 OTHER_SIGNATURE = AcpiSignature("PRBT");
  constexpr UINT64 OTHER_ID = OemTableId("PrbOthr");
  EFI_ACPI_DESCRIPTION_HEADER SameId;
  EFI_ACPI_DESCRIPTION_HEADER Thermal;
  EFI_ACPI_DESCRIPTION_HEADER OtherSsdt;
  FillTable(&SameId, OTHER_SIGNATURE, KZON_TAB_TABLE_ID);
  FillTable(&Thermal, EFI_ACPI_SSDT_SIGNATURE, KZON_TAB_TABLE_ID);
  FillTable(&OtherSsdt, EFI_ACPI_SSDT_SIGNATURE, OTHER_ID);
  UINTN SameIdKey = 0;
  UINTN ThermalKey = 0;
  UINTN OtherKey = 0;
  const EFI_STATUS S1 = AcpiTable->InstallAcpiTable(AcpiTable, &SameId, sizeof(SameId), &SameIdKey);
  const EFI_STATUS S2 =
      AcpiTable->InstallAcpiTable(AcpiTable, &Thermal, sizeof(Thermal), &ThermalKey);
  const EFI_STATUS S3 =
      AcpiTable->InstallAcpiTable(AcpiTable, &OtherSsdt, sizeof(OtherSsdt), &OtherKey);
  const bool Listed = Installed(Sdt, EFI_ACPI_SSDT_SIGNATURE, KZON_TAB_TABLE_ID) &&
                      Installed(Sdt, OTHER_SIGNATURE, KZON_TAB_TABLE_ID) &&
                      Installed(Sdt, EFI_ACPI_SSDT_SIGNATURE, OTHER_ID);
  CheckValue("InstallAcpiTable(SSDT KzonTab and two others)",
             S1 == EFI_SUCCESS && S2 == EFI_SUCCESS && S3 == EFI_SUCCESS && Listed, "status",
             S1 | S2 | S3);

  RemoveThermalTable(KZON_TAB_TABLE_ID);
  CheckValue("RemoveThermalTable uninstalls SSDT KzonTab",
             !Installed(Sdt, EFI_ACPI_SSDT_SIGNATURE, KZON_TAB_TABLE_ID), "key", ThermalKey);
  const bool Kept = Installed(Sdt, OTHER_SIGNATURE, KZON_TAB_TABLE_ID) &&
                    Installed(Sdt, EFI_ACPI_SSDT_SIGNATURE, OTHER_ID);
  CheckValue("RemoveThermalTable leaves the other tables", Kept, "key", OtherKey);
  // Leaves the table list as it found it.
  AcpiTable->UninstallAcpiTable(AcpiTable, SameIdKey);
  AcpiTable->UninstallAcpiTable(AcpiTable, OtherKey);
}

} // namespace

extern "C" EFI_STATUS EFIAPI ProbeMain(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  // The driver's own capture: its boot and runtime services and HOB list from here on.
  CaptureFirmwareTables(SystemTable);
  mConOut = SystemTable->ConOut;
  Print(u"\r\nPROBE start\r\n");
  ProbeTpl();
  ProbePool();
  ProbeEvents();
  ProbeProtocols();
  ProbeVariables();
  ProbeHobs();
  ProbeSystemTable();
  ProbeTableRemoval();
  Print(u"PROBE done: ");
  PrintDecimal(mPassed);
  Print(u" passed, ");
  PrintDecimal(mFailed);
  Print(u" failed\r\n");
  mRuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
