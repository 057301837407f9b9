// The memory-overwrite request variables. Before SMM ready-to-lock every
// request goes on; after it this filter runs before validation.
//
// "MemoryOverwriteRequestControlLock" (1 byte stored: 0 unlocked, 1 locked,
// 2 locked with key): a 1-byte value 0/1 or an 8-byte key, attributes 7.
// Once locked with a key, only that key unlocks; the stored key is cleared
// on the first attempt, so one wrong key keeps the lock closed until reset.
#include "firmware/variable_store/policies/Policies.h"

namespace {

const EFI_GUID kControlGuid = {0xE20939BE, 0x32D4, 0x41BE, {0xA1, 0x50, 0x89, 0x7F, 0x85, 0xD4, 0x98, 0x29}};
const EFI_GUID kLockGuid = {0xBB983CCF, 0x151D, 0x40E1, {0xA0, 0x7B, 0x4A, 0x17, 0xBE, 0x16, 0x82, 0x92}};
CONST CHAR16* const kControlName = u"MemoryOverwriteRequestControl";
CONST CHAR16* const kLockName = u"MemoryOverwriteRequestControlLock";
constexpr UINT32 kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

enum : UINT8 { kUnlocked = 0, kLocked = 1, kLockedWithKey = 2 };

struct {
  BOOLEAN Active;
  UINT8 LockState;
  UINT8 Key[8];
} gMor;

EFI_STATUS StoreLock(UINT8 Value) { return SetVariableCore(kLockName, &kLockGuid, kAttributes, 1, &Value); }

EFI_STATUS LockRequest(UINT32 Attributes, UINTN DataSize, CONST UINT8* Data) {
  if (DataSize != 0 && Data == nullptr) return EFI_INVALID_PARAMETER;
  if (Attributes == 0 || DataSize == 0 || Data == nullptr) return EFI_WRITE_PROTECTED;
  if (Attributes != kAttributes || (DataSize != 1 && DataSize != 8)) return EFI_INVALID_PARAMETER;
  if (gMor.LockState != kUnlocked) {
    if (DataSize != 8) return EFI_ACCESS_DENIED;
    UINT8 Stored[8];
    CopyMem(Stored, gMor.Key, 8);
    ZeroMem(gMor.Key, 8);
    static const UINT8 kZero[8] = {};
    if (CompareMem(Stored, kZero, 8) == 0 || CompareMem(Stored, Data, 8) != 0) return EFI_ACCESS_DENIED;
    gMor.LockState = kUnlocked;
    return StoreLock(kUnlocked);
  }
  if (DataSize == 1) {
    if (Data[0] > kLocked) return EFI_INVALID_PARAMETER;
    gMor.LockState = Data[0];
    return StoreLock(Data[0]);
  }
  CopyMem(gMor.Key, Data, 8);
  gMor.LockState = kLockedWithKey;
  return StoreLock(kLockedWithKey);
}

EFI_STATUS ControlRequest(UINT32 Attributes, UINTN DataSize, CONST UINT8* Data) {
  if (Attributes != kAttributes || DataSize != 1 || Data == nullptr) return EFI_INVALID_PARAMETER;
  if ((Data[0] & ~0x11u) != 0 || Data[0] == 0x10) return EFI_INVALID_PARAMETER;
  if (gMor.LockState != kUnlocked) return EFI_ACCESS_DENIED;
  return EFI_UNSUPPORTED;
}

}  // namespace

EFI_STATUS MemoryOverwriteFilter(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize,
                                 VOID* Data) {
  if (!gMor.Active || Name == nullptr || Guid == nullptr) return EFI_UNSUPPORTED;
  if (PolicyIs(Name, Guid, kLockName, &kLockGuid)) return LockRequest(Attributes, DataSize, static_cast<UINT8*>(Data));
  if (PolicyIs(Name, Guid, kControlName, &kControlGuid))
    return ControlRequest(Attributes, DataSize, static_cast<UINT8*>(Data));
  return EFI_UNSUPPORTED;
}

VOID MemoryOverwriteAtReadyToLock(VOID) {
  if (gMor.Active) return;
  StoreLock(kUnlocked);
  UINT8 Value = 0;
  UINTN Size = 0;
  if (!PolicyRead(kControlName, &kControlGuid, &Value, 1, &Size, nullptr))
    SetVariableCore(kControlName, &kControlGuid, kAttributes, 1, &Value);
  gMor.LockState = kUnlocked;
  gMor.Active = TRUE;
}
