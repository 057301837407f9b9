// The setup passwords and the lock mailbox.
//
// "ULXVORSetup" (81 bytes): user password at 0, administrator password at
// 40, 20 UCS-2 characters each in the scrambled form of PasswordScramble.h;
// an all-zero field means no password. "$SETUPPASSWD"/"$SETUPPASSWDANY"
// carry a candidate to check, "$SETADMINPASSWD"/"$SETUSERPASSWD" a new
// password (UCS-2, one trailing zero character allowed, 6 to 40 bytes).
// "NvLockMailbox" (8 bytes, attributes 2): 1 locked, 0 unlocked.
#include "firmware/boot_config/PasswordScramble.h"
#include "firmware/variable_store/policies/Policies.h"

namespace {

const EFI_GUID kPasswordGuid = {0x5855CE1B, 0xFB8E, 0x47E4, {0xBC, 0x1A, 0x39, 0xEC, 0xAA, 0x0C, 0x96, 0xCF}};
const EFI_GUID kMailboxGuid = {0x504AF431, 0x3025, 0x4D32, {0x9F, 0xBF, 0xE9, 0xF3, 0x18, 0x55, 0x55, 0x1D}};
// Configuration-table entries for other SMM modules.
const EFI_GUID kLockBypassTableGuid = {0x1BD378D6, 0xD2D6, 0x417F, {0x87, 0xF6, 0x9E, 0x52, 0xF2, 0x8D, 0xCB, 0x2F}};
const EFI_GUID kProtectedLockTableGuid = {0x2441822E, 0x7E0C, 0x4D66, {0x8F, 0x32, 0xC9, 0xB2, 0xEA, 0xCE, 0x40, 0x03}};

constexpr UINTN kRecordSize = 81;
constexpr UINTN kFieldBytes = PASSWORD_CHARS * sizeof(CHAR16);  // 40
constexpr UINTN kUserField = 0, kAdminField = 40;
constexpr UINTN kSetupReadSize = 363, kPolicyEnableOffset = 103;
constexpr UINTN kMinPassword = 6;
constexpr UINT8 kMaxFailures = 3;

typedef VOID(EFIAPI* SET_LOCK_BYPASS)(UINT8 Flag);

struct {
  BOOLEAN LockState;
  UINT8 FailedAttempts;
  UINT8 Enabled = 0xFF;  // cached "Setup" byte 103; 0xFF = not read (counts as enabled)
  BOOLEAN LockBypass;
  BOOLEAN LockedAtRuntime;
  BOOLEAN Published;
} gPw;

// Published for other SMM modules.
UINT8 gProtectedLockArmed;
// The flag is inverted: 0 turns the bypass on, nonzero turns it off. While it is on, LockState is
// no longer refreshed from the mailbox and ProtectedLockRefuses refuses nothing.
VOID EFIAPI SetLockBypass(UINT8 Flag) { gPw.LockBypass = Flag == 0; }
SET_LOCK_BYPASS gSetLockBypassPointer = SetLockBypass;

EFI_STATUS WriteMailbox(BOOLEAN Locked) {
  UINT64 Value = Locked ? 1 : 0;
  // Through the variable services like any other writer (the nested request
  // refreshes LockState from the old value, so it is set afterwards).
  const EFI_STATUS Status =
      VarSetVariable(u"NvLockMailbox", &kMailboxGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof Value, &Value, FALSE);
  gPw.LockState = Locked;
  return Status;
}

// Only an 8-byte mailbox holding exactly 1 counts as locked; an absent one, another size or
// another value reads as unlocked.
BOOLEAN MailboxLocked(VOID) {
  UINT64 Value = 0;
  UINTN Size = 0;
  return PolicyRead(u"NvLockMailbox", &kMailboxGuid, &Value, sizeof Value, &Size, nullptr) && Size == sizeof Value &&
         Value == 1;
}

// The password text without one trailing zero character; FALSE when its
// length is outside 6..40 bytes. Padded holds it zero-filled to 40 bytes.
BOOLEAN TakePassword(CONST UINT8* Data, UINTN Size, CHAR16 Padded[PASSWORD_CHARS]) {
  // The trailing zero goes before the length check, so 42 bytes ending in a zero character pass as
  // 40, while 6 bytes ending in one shrink to 4 and fail.
  if (Size >= 2 && Data[Size - 1] == 0 && Data[Size - 2] == 0) Size -= 2;
  if (Size < kMinPassword || Size > kFieldBytes) return FALSE;
  // Scrambling and comparing both run over all 40 bytes, so the tail must be zero and not stack
  // contents.
  ZeroMem(Padded, kFieldBytes);
  CopyMem(Padded, Data, Size);
  return TRUE;
}

BOOLEAN IsZero(CONST UINT8* Bytes, UINTN Size) {
  for (UINTN I = 0; I < Size; ++I)
    if (Bytes[I] != 0) return FALSE;
  return TRUE;
}

// An all-zero field means no password and therefore never matches. Otherwise the field may hold
// the candidate in either plain or scrambled form.
BOOLEAN FieldMatches(CONST UINT8* Field, CONST CHAR16* Padded, CONST CHAR16* Scrambled) {
  return !IsZero(Field, kFieldBytes) &&
         (CompareMem(Field, Padded, kFieldBytes) == 0 || CompareMem(Field, Scrambled, kFieldBytes) == 0);
}

EFI_STATUS CheckPassword(CONST UINT8* Data, UINTN Size) {
  // The counter is cleared only further down, so once it reaches 3 even the right password is
  // refused until the module is loaded afresh.
  if (gPw.FailedAttempts >= kMaxFailures) return EFI_ACCESS_DENIED;
  UINT8 Record[kRecordSize] = {};
  UINTN RecordSize = 0;
  const BOOLEAN HaveRecord = PolicyRead(u"ULXVORSetup", &gPasswordRecordGuid, Record, sizeof Record, &RecordSize, nullptr) &&
                             RecordSize == kRecordSize;
  // A missing record or one of the wrong size is treated like a record with both fields empty.
  const BOOLEAN NoPassword = !HaveRecord || (IsZero(Record + kUserField, kFieldBytes) &&
                                             IsZero(Record + kAdminField, kFieldBytes));
  if (NoPassword) {
    // With no password set, exactly six zero bytes are the candidate that unlocks. Anything else
    // locks the mailbox and answers EFI_NOT_READY without counting as a failure.
    if (Size == kMinPassword && Data != nullptr && IsZero(Data, Size)) {
      WriteMailbox(FALSE);
      gPw.FailedAttempts = 0;
      return EFI_PASSWORD_TAKEN;
    }
    WriteMailbox(TRUE);
    return EFI_NOT_READY;
  }
  CHAR16 Padded[PASSWORD_CHARS], Scrambled[PASSWORD_CHARS];
  BOOLEAN Match = Data != nullptr && TakePassword(Data, Size, Padded);
  if (Match) {
    ScramblePassword(Padded, PASSWORD_CHARS, Scrambled);
    Match = FieldMatches(Record + kAdminField, Padded, Scrambled) || FieldMatches(Record + kUserField, Padded, Scrambled);
  }
  if (!Match) {
    // Must read LockState before WriteMailbox sets it. A wrong password given while unlocked
    // leaves the count at 0 and locks; the next three raise it to 1, 2 and 3, and the check after
    // those is denied at the top.
    gPw.FailedAttempts = gPw.LockState ? static_cast<UINT8>(gPw.FailedAttempts + 1) : 0;
    WriteMailbox(TRUE);
    return EFI_SECURITY_VIOLATION;
  }
  WriteMailbox(FALSE);
  gPw.FailedAttempts = 0;
  return EFI_PASSWORD_TAKEN;
}

// Works only while unlocked, as judged by the LockState that PasswordPolicy has just settled. It
// replaces one field and carries the rest of the record over.
EFI_STATUS SetPassword(UINTN Field, CONST UINT8* Data, UINTN Size) {
  if (gPw.LockState) return EFI_SECURITY_VIOLATION;
  CHAR16 Padded[PASSWORD_CHARS];
  if (Data == nullptr || !TakePassword(Data, Size, Padded)) return EFI_INVALID_PARAMETER;
  UINT8 Record[kRecordSize] = {};
  UINTN RecordSize = 0;
  UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  // A stored record also supplies its own attributes in place of the defaults above. A short one
  // is discarded whole, which leaves the other password empty.
  if (PolicyRead(u"ULXVORSetup", &gPasswordRecordGuid, Record, sizeof Record, &RecordSize, &Attributes) &&
      RecordSize != kRecordSize)
    ZeroMem(Record, sizeof Record);
  CHAR16 Scrambled[PASSWORD_CHARS];
  ScramblePassword(Padded, PASSWORD_CHARS, Scrambled);
  // Field is 0 or 40, so the copy covers bytes 0..39 or 40..79 and byte 80 keeps its old value.
  CopyMem(Record + Field, Scrambled, kFieldBytes);
  const EFI_STATUS Status = SetVariableCore(u"ULXVORSetup", &gPasswordRecordGuid, Attributes, kRecordSize, Record);
  return EFI_ERROR(Status) ? Status : EFI_PASSWORD_TAKEN;
}

BOOLEAN IsPasswordName(CONST CHAR16* Name, CONST EFI_GUID* Guid, CONST CHAR16* const* Names, UINTN Count) {
  for (UINTN I = 0; I < Count; ++I)
    if (PolicyIs(Name, Guid, Names[I], &kPasswordGuid)) return TRUE;
  return FALSE;
}

const EFI_GUID kMorControlGuid = {0xE20939BE, 0x32D4, 0x41BE, {0xA1, 0x50, 0x89, 0x7F, 0x85, 0xD4, 0x98, 0x29}};
const EFI_GUID kMorLockGuid = {0xBB983CCF, 0x151D, 0x40E1, {0xA0, 0x7B, 0x4A, 0x17, 0xBE, 0x16, 0x82, 0x92}};

// After the end-of-pre-boot lock command, with the lock armed by another
// module and the mailbox locked: the variables a full store would keep
// may only be written with time-based authentication.
BOOLEAN ProtectedLockRefuses(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes) {
  if (!gVar.EndOfPreBootLocked || gProtectedLockArmed == 0 || !gPw.LockState || gPw.LockBypass) return FALSE;
  if (Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) return FALSE;
  // Matched by GUID alone, so any name under these two GUIDs is exempt.
  if (VarSameGuid(Guid, &kMorControlGuid) || VarSameGuid(Guid, &kMorLockGuid)) return FALSE;
  // The HasStd and HasMfg tests come first so that a store is searched only when it is present.
  return StoreNameKeptInPass2(Name, Guid) || (gVar.HasStd && StoreFindVariable(&gVar.Std, Name, Guid) != nullptr) ||
         (gVar.HasMfg && StoreFindVariable(&gVar.Mfg, Name, Guid) != nullptr);
}

CONST CHAR16* const kCheckNames[] = {u"$SETUPPASSWD", u"$SETUPPASSWDANY"};
CONST CHAR16* const kSetNames[] = {u"$SETADMINPASSWD", u"$SETUSERPASSWD"};

}  // namespace

EFI_STATUS PasswordPolicy(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize, VOID* Data) {
  // Read on first use and then cached. If "Setup" is absent, larger than 363 bytes or too short to
  // reach byte 103, the value stays 0xFF and the next request tries again.
  if (gPw.Enabled == 0xFF) {
    UINT8 Setup[kSetupReadSize];
    UINTN Size = 0;
    if (PolicyRead(u"Setup", &gPolicySetupGuid, Setup, sizeof Setup, &Size, nullptr) && Size > kPolicyEnableOffset)
      gPw.Enabled = Setup[kPolicyEnableOffset];
  }
  // Worked out before the disabled check, because password names must still get EFI_NOT_STARTED
  // then while other variables go on.
  const BOOLEAN Check = IsPasswordName(Name, Guid, kCheckNames, 2), Set = IsPasswordName(Name, Guid, kSetNames, 2);
  if (gPw.Enabled == 0) return Check || Set ? EFI_NOT_STARTED : EFI_UNSUPPORTED;
  // WriteMailbox stores with boot-service access only, so its own nested request gets past this
  // refusal.
  if (PolicyIs(Name, Guid, u"NvLockMailbox", &kMailboxGuid) && (Attributes & EFI_VARIABLE_RUNTIME_ACCESS))
    return EFI_ACCESS_DENIED;
  if (gVar.BootServicesEnded && !gPw.LockedAtRuntime) {
    // Set before WriteMailbox, whose nested request comes back through this function and would
    // otherwise lock again without end. The forced lock thus happens once, on the first request
    // after boot services end.
    gPw.LockedAtRuntime = TRUE;
    WriteMailbox(TRUE);
  }
  if (!gPw.Published) {
    gPw.Published = TRUE;
    gModule.Smst->SmmInstallConfigurationTable(gModule.Smst, &kLockBypassTableGuid, &gSetLockBypassPointer,
                                               sizeof gSetLockBypassPointer);
    gModule.Smst->SmmInstallConfigurationTable(gModule.Smst, &kProtectedLockTableGuid, &gProtectedLockArmed,
                                               sizeof gProtectedLockArmed);
  }
  // Runtime callers, and callers while the bypass is on, work with the last LockState held in
  // memory. The refresh has to precede the check, set and refusal steps below, which all depend on
  // it.
  if (!gPw.LockBypass && !gVar.RuntimeCaller) gPw.LockState = MailboxLocked();
  CONST UINT8* Bytes = static_cast<CONST UINT8*>(Data);
  if (Check) return CheckPassword(Bytes, DataSize);
  // Set admits just two names, so whatever is not the administrator's is the user's.
  if (Set) return SetPassword(StrCmp(Name, u"$SETADMINPASSWD") == 0 ? kAdminField : kUserField, Bytes, DataSize);
  return ProtectedLockRefuses(Name, Guid, Attributes) ? EFI_SECURITY_VIOLATION : EFI_UNSUPPORTED;
}
