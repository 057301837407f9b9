// Records for the next boot: the pending update "UlxFlashUpd" stamped with "MonotonicCounter",
// and for a capsule the mailbox of block descriptors named by a "CapsuleUpdateData" variable.
#include "firmware/secure_flash/Ostrel.h"
#include "firmware/secure_flash/UpdateRecords.h"

// Saves what has to be known after a restart in non-volatile variables. StorePendingUpdate stamps
// the request block and stores it whole, while RecordCapsule leaves the capsule where it is,
// describes it by physical address in the mailbox and stores the mailbox's address.
// ChooseCapsuleVariableName is shared with the soft-off handler, so the same search finds the
// variable again. That works only while the mailbox stays at the same address.
static CONST EFI_GUID kFlashUpdGuid = {0x974231D5, 0xED4B, 0x44D1, {0x88, 0x70, 0xCE, 0x51, 0x5C, 0xC1, 0x4D, 0x68}};
static CONST EFI_GUID kMonotonicCounterGuid = {0x01368881, 0xC4AD, 0x4B1D, {0xB6, 0x31, 0xD5, 0x7A, 0x8E, 0xC8, 0xDB, 0x6B}};
static CONST EFI_GUID kCapsuleVariableGuid = {0x711C703F, 0xC285, 0x4B10, {0xA3, 0xB0, 0x36, 0xEC, 0xBD, 0x3C, 0x8B, 0xE2}};
static CONST EFI_GUID kCapsuleGuid = CAPSULE_GUID;
static CONST CHAR16 kFlashUpdName[] = u"UlxFlashUpd";
static CONST CHAR16 kMonotonicCounterName[] = u"MonotonicCounter";
static CONST CHAR16 kCapsuleVariableName[] = u"CapsuleUpdateData";

#define CAPSULE_NAME_MAX 30  // UTF-16 characters with the terminator
#define CAPSULE_NAME_TRIES 1000

CONST EFI_GUID* CapsuleVariableGuid(VOID) { return &kCapsuleVariableGuid; }
CONST EFI_GUID* FlashUpdGuid(VOID) { return &kFlashUpdGuid; }
CONST CHAR16* FlashUpdName(VOID) { return kFlashUpdName; }

static BOOLEAN AnyPolicyPermitsCapsule(VOID) {
  return ((gOstrel.Policy[0] | gOstrel.Policy[1]) & SECURE_FLASH_PERMIT_CAPSULE) != 0;
}

EFI_STATUS StorePendingUpdate(FLASH_UPDATE_BLOCK* Block) {
  // A recovery update is found by file name, so an empty name is refused before anything is
  // stored.
  if (Block->Operation == SECURE_FLASH_OP_RECOVERY && Block->Name[0] == 0) {
    return EFI_DEVICE_ERROR;
  }
  UINT32 Counter = 0;
  UINTN Size = sizeof(Counter);
  if (EFI_ERROR(OstrelGetVariable(kMonotonicCounterName, &kMonotonicCounterGuid, &Size, &Counter)) ||
      Size != sizeof(Counter)) {
    // A missing counter, or one of another size, does not stop the update; it is stamped
    // 0xFFFFFFFF. The stamp goes into the caller's block.
    Counter = 0xFFFFFFFF;
  }
  Block->MonotonicCounter = Counter;
  // The result is ignored because there may be no old record to delete. Once it is deleted, a
  // failed write leaves no stale request behind.
  OstrelSetVariable(kFlashUpdName, &kFlashUpdGuid, 0, NULL);
  if (EFI_ERROR(OstrelSetVariable(kFlashUpdName, &kFlashUpdGuid, sizeof(FLASH_UPDATE_BLOCK), Block))) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

// "CapsuleUpdateData", then the same with 1, 2, ...: the first that names the mailbox or does
// not exist.
BOOLEAN ChooseCapsuleVariableName(CHAR16* Name) {
  UINT64 Mailbox = PointerToPhysical(gOstrel.Mailbox);
  for (UINTN Index = 0; Index < CAPSULE_NAME_TRIES; Index++) {
    UINTN Length = 0;
    while (kCapsuleVariableName[Length] != 0) {
      Name[Length] = kCapsuleVariableName[Length];
      Length++;
    }
    if (Index != 0) {
      CHAR16 Digits[20];
      UINTN Count = 0;
      // Digits come out lowest first and are copied back in reverse: 12 yields 2, 1 and then the
      // suffix "12". The base name has 17 characters, so the highest index, 999, needs 21 with the
      // terminator.
      for (UINTN Value = Index; Value != 0; Value /= 10) {
        Digits[Count++] = (CHAR16)(u'0' + Value % 10);
      }
      if (Length + Count + 1 > CAPSULE_NAME_MAX) {
        return FALSE;
      }
      while (Count != 0) {
        Name[Length++] = Digits[--Count];
      }
    }
    Name[Length] = 0;
    UINT64 Value = 0;
    UINTN Size = sizeof(Value);
    EFI_STATUS Status = OstrelGetVariable(Name, &kCapsuleVariableGuid, &Size, &Value);
    // A variable of another size or with another address belongs to someone else, and a read error
    // proves nothing, so both move on to the next index.
    if (Status == EFI_NOT_FOUND || (Status == EFI_SUCCESS && Size == sizeof(Value) && Value == Mailbox)) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS RecordCapsule(CONST SIGNED_CAPSULE_HEADER* Header) {
  if (!AnyPolicyPermitsCapsule()) {
    return EFI_UNSUPPORTED;
  }
  if (!GuidEqual(&Header->CapsuleGuid, &kCapsuleGuid)) {
    return EFI_DEVICE_ERROR;
  }
  CAPSULE_BLOCK_DESCRIPTOR* Descriptors = (CAPSULE_BLOCK_DESCRIPTOR*)gOstrel.Mailbox;
  // Clears three 16-byte descriptors but only two are filled; the zero third one ends the list.
  ZeroMem(Descriptors, CAPSULE_MAILBOX_USED);
  Descriptors[0].Length = Header->HeaderSize;
  Descriptors[0].Address = PointerToPhysical(Header);
  // HeaderSize must not exceed CapsuleSize. A capsule of 0x2001000 bytes with a 0x1000-byte header
  // gives lengths 0x1000 and 0x2000000.
  Descriptors[1].Length = Header->CapsuleSize - Header->HeaderSize;
  Descriptors[1].Address = PointerToPhysical((CONST UINT8*)Header + Header->HeaderSize);
  CHAR16 Name[CAPSULE_NAME_MAX];
  if (!ChooseCapsuleVariableName(Name)) {
    return EFI_DEVICE_ERROR;
  }
  UINT64 Mailbox = PointerToPhysical(gOstrel.Mailbox);
  OstrelSetVariable(Name, &kCapsuleVariableGuid, 0, NULL);
  if (EFI_ERROR(OstrelSetVariable(Name, &kCapsuleVariableGuid, sizeof(Mailbox), &Mailbox))) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}
