// The setup passwords in "ULXVORSetup" (81 bytes: user field at 0,
// administrator field at 40, 40 bytes each, scrambled): 0x80000004
// (administrator), 0x80000005 (user) and 0x80000014 (unlock the interface).
//
// Request: byte 16 old length N (bytes), old password at 18; byte 18 + N
// new length M, new password at 20 + N. M of 6 to 41 sets; M of 4 or 5
// beginning "CL" clears.
#include "firmware/boot_config/BootConfig.h"
#include "firmware/boot_config/PasswordScramble.h"
#include "firmware/boot_config/Variables.h"

namespace {

constexpr UINTN kRecordSize = 81;
constexpr UINTN kUserField = 0;
constexpr UINTN kAdminField = 40;
constexpr UINTN kFieldSize = 2 * PASSWORD_CHARS;
constexpr UINTN kMinNew = 6, kMaxNew = 41;

struct Password {
  CHAR16 Chars[PASSWORD_CHARS + 1];
  UINTN Length;  // characters
};

// M bytes of UCS-2 at Offset; FALSE when they run past the request.
BOOLEAN TakePassword(CONST BOOT_CONFIG_REQUEST* Request, UINTN Offset, UINTN Bytes, Password* Out) {
  if (Offset + Bytes > BOOT_CONFIG_REQUEST_SIZE) return FALSE;
  Out->Length = Bytes / 2 < PASSWORD_CHARS ? Bytes / 2 : PASSWORD_CHARS;
  for (UINTN i = 0; i < Out->Length; ++i) Out->Chars[i] = RequestRead16(Request, Offset + 2 * i);
  Out->Chars[Out->Length] = 0;
  return TRUE;
}

BOOLEAN FieldSet(CONST UINT8* Record, UINTN Field) { return Record[Field] != 0 || Record[Field + 1] != 0; }

// A stored field against a password given: scrambling the field once more
// gives back the stored (upper-cased) password; the given one is compared
// upper-cased too, so that a password set in lower case still matches.
BOOLEAN Matches(CONST UINT8* Record, UINTN Field, CONST Password* Given) {
  CHAR16 Stored[PASSWORD_CHARS], Plain[PASSWORD_CHARS];
  CopyMem(Stored, Record + Field, kFieldSize);
  ScramblePassword(Stored, PASSWORD_CHARS, Plain);
  UINTN Length = 0;
  while (Length < PASSWORD_CHARS && Plain[Length] != 0) ++Length;
  if (Length != Given->Length) return FALSE;
  for (UINTN i = 0; i < Length; ++i) {
    CHAR16 C = Given->Chars[i];
    if (C >= u'a' && C <= u'z') C = static_cast<CHAR16>(C - u'a' + u'A');
    if (C != Plain[i]) return FALSE;
  }
  return TRUE;
}

EFI_STATUS ReadRecord(UINT8* Record, UINT32* Attributes) {
  ZeroMem(Record, kRecordSize);
  *Attributes = BOOT_CONFIG_ATTRIBUTES_NV_BS_RT;
  UINTN Size = kRecordSize;
  const EFI_STATUS Status = ReadVariable(u"ULXVORSetup", &gBootConfigPasswordGuid, Attributes, &Size, Record);
  if (Status == EFI_NOT_FOUND) {
    *Attributes = BOOT_CONFIG_ATTRIBUTES_NV_BS_RT;
    return EFI_SUCCESS;  // no record: no password set
  }
  return Status;
}

EFI_STATUS ChangePassword(BOOT_CONFIG_REQUEST* Request, BOOLEAN Administrator) {
  const UINTN OldBytes = Request->Bytes[REQ_PARAMETER];
  Password Old, New;
  if (!TakePassword(Request, REQ_INPUT, OldBytes, &Old)) return EFI_INVALID_PARAMETER;
  if (REQ_INPUT + OldBytes >= BOOT_CONFIG_REQUEST_SIZE) return EFI_INVALID_PARAMETER;
  const UINTN NewBytes = Request->Bytes[REQ_INPUT + OldBytes];
  if (!TakePassword(Request, REQ_INPUT + 2 + OldBytes, NewBytes, &New)) return EFI_INVALID_PARAMETER;
  const BOOLEAN Clear = (NewBytes == 4 || NewBytes == 5) && New.Length >= 2 && New.Chars[0] == u'C' && New.Chars[1] == u'L';
  if (!Clear && (NewBytes < kMinNew || NewBytes > kMaxNew)) return EFI_SECURITY_VIOLATION;

  UINT8 Record[kRecordSize];
  UINT32 Attributes = 0;
  EFI_STATUS Status = ReadRecord(Record, &Attributes);
  if (EFI_ERROR(Status)) return Status;
  const BOOLEAN AdminSet = FieldSet(Record, kAdminField);
  if (Administrator) {
    if (AdminSet) {
      if (!Clear && Matches(Record, kAdminField, &New)) return EFI_SUCCESS;
      if (!Matches(Record, kAdminField, &Old)) return EFI_SECURITY_VIOLATION;
    }
  } else {
    BOOLEAN Accepted = FALSE;
    if (AdminSet) {
      if (!Clear && Matches(Record, kAdminField, &New)) return EFI_SUCCESS;
      Accepted = Matches(Record, kAdminField, &Old);
    }
    if (!Accepted && FieldSet(Record, kUserField)) {
      if (!Clear && Matches(Record, kUserField, &New)) return EFI_SUCCESS;
      if (!Matches(Record, kUserField, &Old)) return EFI_SECURITY_VIOLATION;
    }
  }
  // Only the target field changes: a clear keeps the other password and
  // the rest of the record.
  const UINTN Field = Administrator ? kAdminField : kUserField;
  ZeroMem(Record + Field, kFieldSize);
  if (!Clear && New.Length > 0 && New.Chars[0] != 0) {
    CHAR16 Scrambled[PASSWORD_CHARS];
    ScramblePassword(New.Chars, New.Length, Scrambled);
    CopyMem(Record + Field, Scrambled, kFieldSize);
  }
  return WriteVariable(u"ULXVORSetup", &gBootConfigPasswordGuid, Attributes, kRecordSize, Record);
}

}  // namespace

EFI_STATUS CommandAdminPassword(BOOT_CONFIG_REQUEST* Request) { return ChangePassword(Request, TRUE); }
EFI_STATUS CommandUserPassword(BOOT_CONFIG_REQUEST* Request) { return ChangePassword(Request, FALSE); }

EFI_STATUS CommandUnlock(BOOT_CONFIG_REQUEST* Request) {
  UINT8 Record[kRecordSize];
  UINT32 Attributes = 0;
  const EFI_STATUS Status = ReadRecord(Record, &Attributes);
  if (EFI_ERROR(Status)) return Status;
  if (!FieldSet(Record, kAdminField)) return EFI_UNSUPPORTED;
  if (gBootConfig.Unlocked) return EFI_ALREADY_STARTED;
  Password Given;
  if (!TakePassword(Request, REQ_INPUT, Request->Bytes[REQ_PARAMETER], &Given)) return EFI_INVALID_PARAMETER;
  if (!Matches(Record, kAdminField, &Given)) return EFI_ACCESS_DENIED;
  gBootConfig.Unlocked = TRUE;
  return EFI_SUCCESS;
}
