// The board maker's overrides: the boot-flow value that a board switch
// swallows, and two read overlays served from flag tables without touching
// the stored variables they stand in for.
//
// "SIBoardFlagTable" (33 bytes): byte 1 nonzero enables the override,
// bytes 2..32 stand in for "SIBoardItemControl" (31 bytes).
// "ZELKPSWFlagTable" (2 bytes): byte 0 nonzero serves "ULXVORSetup" from
// bytes 1..81 of "SaveULXVORSetup" (163 bytes).
#include "firmware/variable_store/policies/Policies.h"

namespace {

const EFI_GUID kBootFlowGuid = {0xEF152FB4, 0x7B2F, 0x427D, {0xBD, 0xB4, 0x7E, 0x0A, 0x05, 0x82, 0x6E, 0x64}};
const EFI_GUID kItemControlGuid = {0x00250050, 0x3BC1, 0x436C, {0xBD, 0xDD, 0x2C, 0x92, 0x51, 0x5C, 0x12, 0x85}};
const EFI_GUID kFlagTableGuid = {0x4229A693, 0x587D, 0x45D7, {0xBD, 0xC6, 0x41, 0xAB, 0xBF, 0x49, 0x56, 0xF5}};
const EFI_GUID kSavedRecordGuid = {0x7517573A, 0x796D, 0x4856, {0x9E, 0x1C, 0x86, 0xF0, 0x33, 0xB5, 0x06, 0xFA}};
const EFI_GUID kPasswordFlagGuid = {0xD53AB180, 0xEACD, 0x4C2B, {0xBA, 0x2C, 0x7B, 0xDC, 0xA9, 0x7F, 0x51, 0x7B}};

constexpr UINT32 kSwallowedBootFlow = 6;
// The flag table is two leading bytes plus the 31-byte item (2 + 31 = 33), so serving
// kItemControlSize bytes from Table + 2 ends exactly at the table's end.
constexpr UINTN kItemControlSize = 31, kFlagTableSize = 33, kRecordSize = 81, kSavedRecordSize = 163;

// Copies Size bytes of Source to the caller's buffer the way GetVariable does.
EFI_STATUS Serve(CONST UINT8* Source, UINTN Size, UINT32 Attributes, UINT32* OutAttributes, UINTN* DataSize,
                 VOID* Data) {
  if (DataSize == nullptr) return EFI_INVALID_PARAMETER;
  if (OutAttributes != nullptr) *OutAttributes = Attributes;
  // Compared before the next line overwrites the caller's capacity. A caller offering 10 bytes for
  // the 31-byte item gets 31 back in DataSize and EFI_BUFFER_TOO_SMALL.
  const BOOLEAN Fits = *DataSize >= Size;
  *DataSize = Size;
  if (!Fits) return EFI_BUFFER_TOO_SMALL;
  // Tested only after the size, so a query with size 0 and no buffer still learns the size it
  // needs.
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  CopyMem(Data, Source, Size);
  return EFI_SUCCESS;
}

}  // namespace

// EFI_SUCCESS reports the write as done although nothing was stored; EFI_UNSUPPORTED lets the
// request go on.
EFI_STATUS BootFlowGuard(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32, UINTN DataSize, VOID* Data) {
  if (!PolicyIs(Name, Guid, u"BootFlow", &kBootFlowGuid) || DataSize != sizeof(UINT32) || Data == nullptr)
    return EFI_UNSUPPORTED;
  UINT32 Value;
  CopyMem(&Value, Data, sizeof Value);
  UINT8 Control[kItemControlSize];
  UINTN Size = 0;
  // Size >= 2 keeps the test off bytes of Control that a shorter variable would leave
  // uninitialized.
  if (Value == kSwallowedBootFlow &&
      PolicyRead(u"SIBoardItemControl", &kItemControlGuid, Control, sizeof Control, &Size, nullptr) && Size >= 2 &&
      Control[0] == 1 && Control[1] == 0)
    return EFI_SUCCESS;
  return EFI_UNSUPPORTED;
}

EFI_STATUS BoardItemOverride(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize,
                             VOID* Data) {
  if (!PolicyIs(Name, Guid, u"SIBoardItemControl", &kItemControlGuid)) return EFI_UNSUPPORTED;
  UINT8 Table[kFlagTableSize];
  UINTN Size = 0;
  UINT32 TableAttributes = 0;
  // A table of any size but 33 turns the override off: PolicyRead refuses larger ones and the Size
  // test shorter ones.
  if (!PolicyRead(u"SIBoardFlagTable", &kFlagTableGuid, Table, sizeof Table, &Size, &TableAttributes) ||
      Size != kFlagTableSize || Table[1] == 0)
    return EFI_UNSUPPORTED;
  // The caller is given the flag table's attributes, not those of the stored item.
  return Serve(Table + 2, kItemControlSize, TableAttributes, Attributes, DataSize, Data);
}

EFI_STATUS PasswordRecordOverride(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize,
                                  VOID* Data) {
  // A size query without a buffer is declined here, so it is not answered from the saved record.
  if (Data == nullptr || !PolicyIs(Name, Guid, u"ULXVORSetup", &gPasswordRecordGuid)) return EFI_UNSUPPORTED;
  UINT8 Flags[2] = {};
  UINTN Size = 0;
  if (!PolicyRead(u"ZELKPSWFlagTable", &kPasswordFlagGuid, Flags, sizeof Flags, &Size, nullptr) || Size < 1 ||
      Flags[0] == 0)
    return EFI_UNSUPPORTED;
  UINT8 Saved[kSavedRecordSize];
  // The record starts at byte 1, so 82 bytes are the least that cover bytes 1..81.
  if (!PolicyRead(u"SaveULXVORSetup", &kSavedRecordGuid, Saved, sizeof Saved, &Size, nullptr) || Size < 1 + kRecordSize)
    return EFI_UNSUPPORTED;
  return Serve(Saved + 1, kRecordSize,
               EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Attributes,
               DataSize, Data);
}
