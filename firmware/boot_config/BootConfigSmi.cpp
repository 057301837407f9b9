// SMI 0xDA: the request buffer named by the SMST table entry is checked to
// be ordinary memory outside SMRAM (through the buffer-validation service;
// without it nothing is served), copied into SMRAM, gated by the setup
// password, dispatched on Command - 0x80000001, and Count, Status and the
// result area are copied back.
#include "firmware/boot_config/BootConfig.h"
#include "firmware/boot_config/Defaults.h"
#include "firmware/boot_config/Variables.h"
#include "uefi/BufferValidation.h"

namespace {

constexpr UINT32 kUnlockCommand = 0x80000014u;
constexpr UINT32 kAdminPasswordCommand = 0x80000004u;
constexpr UINT32 kUserPasswordCommand = 0x80000005u;
// "ULXVORSetup": 81 bytes; user password field at 0, administrator at 40.
constexpr UINTN kPasswordRecordSize = 81;
constexpr UINTN kAdminField = 40;

// Commands not listed here are not served yet and answer EFI_UNSUPPORTED.
const BOOT_CONFIG_COMMAND kCommands[BOOT_CONFIG_COMMANDS] = {
    CommandReadBootOrder,    // 0x80000001
    CommandWriteBootOrder,   // 0x80000002
    CommandBootDescription,  // 0x80000003
    CommandAdminPassword,    // 0x80000004
    CommandUserPassword,     // 0x80000005
    CommandLegacyDeviceName,  // 0x80000006
    CommandLegacyGroupPresent,  // 0x80000007
    CommandLegacyGroupDevices,  // 0x80000008
    CommandLegacyGroupOrder,  // 0x80000009
    CommandAssignGroups,     // 0x8000000A
    CommandLoadDefaults,     // 0x8000000B
    CommandFastBoot,         // 0x8000000C
    CommandSetItemAndDefault,  // 0x8000000D
    CommandFtmActive,        // 0x8000000E
    CommandPortEnable,       // 0x8000000F
    CommandReadFan,          // 0x80000010
    CommandSetFan,           // 0x80000011
    CommandReadFanSettings,  // 0x80000012
    CommandWriteFanSettings,  // 0x80000013
    CommandUnlock,           // 0x80000014
    CommandReadSetupItem,    // 0x80000015
    CommandWriteSetupItem,   // 0x80000016
};

BOOLEAN AdminPasswordSet(VOID) {
  UINT8 Record[kPasswordRecordSize];
  UINTN Size = sizeof Record;
  if (EFI_ERROR(ReadVariable(u"ULXVORSetup", &gBootConfigPasswordGuid, nullptr, &Size, Record))) return FALSE;
  return Size >= kAdminField + 2 && (Record[kAdminField] != 0 || Record[kAdminField + 1] != 0);
}

// Only these run while an administrator password locks the interface.
BOOLEAN AllowedWhileLocked(UINT32 Command) {
  return Command == kAdminPasswordCommand || Command == kUserPasswordCommand || Command == kUnlockCommand;
}

}  // namespace

UINT16 RequestRead16(CONST BOOT_CONFIG_REQUEST* Request, UINTN Offset) {
  return static_cast<UINT16>(Request->Bytes[Offset] | (Request->Bytes[Offset + 1] << 8));
}

UINT32 RequestRead32(CONST BOOT_CONFIG_REQUEST* Request, UINTN Offset) {
  CONST UINT8* At = Request->Bytes + Offset;
  return At[0] | (At[1] << 8) | (At[2] << 16) | (static_cast<UINT32>(At[3]) << 24);
}

VOID RequestWrite32(BOOT_CONFIG_REQUEST* Request, UINTN Offset, UINT32 Value) {
  for (UINTN i = 0; i < 4; ++i) Request->Bytes[Offset + i] = static_cast<UINT8>(Value >> (8 * i));
}

VOID RequestWriteHex4(BOOT_CONFIG_REQUEST* Request, UINTN Offset, UINT16 Value) {
  static const CHAR8 kDigits[] = "0123456789ABCDEF";
  for (UINTN i = 0; i < 4; ++i) {
    Request->Bytes[Offset + 2 * i] = static_cast<UINT8>(kDigits[(Value >> (12 - 4 * i)) & 0xF]);
    Request->Bytes[Offset + 2 * i + 1] = 0;
  }
}

BOOLEAN RequestReadHex4(CONST BOOT_CONFIG_REQUEST* Request, UINTN Offset, UINT16* Value) {
  UINT16 Result = 0;
  for (UINTN i = 0; i < 4; ++i) {
    const UINT16 C = RequestRead16(Request, Offset + 2 * i);
    UINT16 Digit;
    if (C >= u'0' && C <= u'9')
      Digit = C - u'0';
    else if (C >= u'A' && C <= u'F')
      Digit = C - u'A' + 10;
    else if (C >= u'a' && C <= u'f')
      Digit = C - u'a' + 10;
    else
      return FALSE;
    Result = static_cast<UINT16>((Result << 4) | Digit);
  }
  *Value = Result;
  return TRUE;
}

VOID RequestSetResultLength(BOOT_CONFIG_REQUEST* Request, UINTN Length) {
  Request->Bytes[REQ_RESULT_LENGTH] = static_cast<UINT8>(Length);
  Request->Bytes[REQ_RESULT_LENGTH + 1] = 0;
}

EFI_STATUS EFIAPI BootConfigSmiHandler(EFI_HANDLE, CONST VOID*, VOID*, UINTN*) {
  CONST UINT64* Entry = static_cast<CONST UINT64*>(SmmConfigurationTableLookup(&gBootConfigBufferTableGuid));
  if (Entry == nullptr) return EFI_SUCCESS;
  const EFI_PHYSICAL_ADDRESS Address = *Entry;
  SMM_BUFFER_VALIDATION_PROTOCOL* Validation = nullptr;
  if (EFI_ERROR(gModule.Smst->SmmLocateProtocol(&gSmmBufferValidationProtocolGuid, nullptr,
                                                reinterpret_cast<VOID**>(&Validation))) ||
      Validation->IsOutsideSmram(Address, BOOT_CONFIG_REQUEST_SIZE) != EFI_SUCCESS)
    return EFI_SUCCESS;

  UINT8* Shared = static_cast<UINT8*>(PhysicalToPointer(Address));
  BOOT_CONFIG_REQUEST Request;
  CopyMem(Request.Bytes, Shared, BOOT_CONFIG_REQUEST_SIZE);
  const UINT32 Command = RequestRead32(&Request, REQ_COMMAND);
  const UINT32 Index = Command - BOOT_CONFIG_FIRST_COMMAND;
  if (Index >= BOOT_CONFIG_COMMANDS) return EFI_SUCCESS;  // not a command: nothing changes

  EFI_STATUS Status;
  if (!gBootConfig.Unlocked && !AllowedWhileLocked(Command) && AdminPasswordSet())
    Status = EFI_ACCESS_DENIED;
  else if (kCommands[Index] == nullptr)
    Status = EFI_UNSUPPORTED;
  else
    Status = kCommands[Index](&Request);
  RequestWrite32(&Request, REQ_STATUS, static_cast<UINT32>(Status));
  CopyMem(Shared + REQ_COUNT, Request.Bytes + REQ_COUNT, 4);
  CopyMem(Shared + REQ_STATUS, Request.Bytes + REQ_STATUS, BOOT_CONFIG_REQUEST_SIZE - REQ_STATUS);
  return EFI_SUCCESS;
}
