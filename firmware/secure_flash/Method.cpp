// The update method (SMI 0x1F and the flash-update boot path): permission, authentication,
// then the digest table for flashing now, or the records for the next reset.
//
// Caution: this function handles external input (the block is an SMRAM copy of the OS's
// request; the capsule it names is in OS memory or the image buffer).
#include "firmware/secure_flash/Ostrel.h"

VOID ClearVerificationState(VOID) {
  gOstrel.Interface.Image = NULL;
  gOstrel.Interface.VerifiedLayout = NULL;
  gOstrel.Interface.Handle = 0;
}

static BOOLEAN Permitted(CONST FLASH_UPDATE_BLOCK* Block) {
  UINT8 Policy = gOstrel.Policy[(Block->RegionMask & 1) != 0 ? 1 : 0];
  return (Policy & Block->Operation) != 0;
}

// Every entry back to 0xDB, so that no block of an earlier or refused image can match.
static VOID ResetDigestTable(VOID) {
  SetMem(gOstrel.DigestTable, SECURE_FLASH_DIGEST_TABLE_SIZE, SECURE_FLASH_DIGEST_FILL);
  gOstrel.HashedBlocks = 0;
}

// Hashes every 4 KiB block of the flash image into the digest table, where authentication did
// not already (it ended before its signed-area pass: the placeholder key).
static EFI_STATUS FillDigestTable(CONST SIGNED_CAPSULE_HEADER* Header, CONST UINT8* FlashImage) {
  UINT32 Count = BlockDigestCount(Header);
  EFI_STATUS Status = gOstrel.Signature->HashBlocks(gOstrel.Signature, NULL, 0, NULL, NULL, NULL, FlashImage,
                                                    SECURE_FLASH_BLOCK_SIZE, Count, gOstrel.DigestTable);
  if (!EFI_ERROR(Status)) {
    gOstrel.HashedBlocks = Count;
  }
  return Status;
}

// Replaces the verified layout with the header's list (up to and without its terminator).
static EFI_STATUS CopyVerifiedLayout(CONST SIGNED_CAPSULE_HEADER* Header) {
  CONST ROM_AREA_ENTRY* Entries = (CONST ROM_AREA_ENTRY*)((CONST UINT8*)Header + Header->LayoutOffset);
  UINTN Max = (Header->ImageOffset - Header->LayoutOffset) / sizeof(ROM_AREA_ENTRY);
  UINTN Count = 0;
  while (Count < Max && Entries[Count].Size != 0) {
    Count++;
  }
  ROM_AREA_ENTRY* Copy = (ROM_AREA_ENTRY*)AllocatePool((Count + 1) * sizeof(ROM_AREA_ENTRY));
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Copy, Entries, Count * sizeof(ROM_AREA_ENTRY));
  ZeroMem(Copy + Count, sizeof(ROM_AREA_ENTRY));
  if (gOstrel.VerifiedCopy != NULL) {
    FreePool(gOstrel.VerifiedCopy);
  }
  gOstrel.VerifiedCopy = Copy;
  gOstrel.VerifiedCount = Count;
  return EFI_SUCCESS;
}

static EFI_STATUS RunCapsuleMethod(FLASH_UPDATE_BLOCK* Block) {
  gOstrel.Interface.Image = gOstrel.ImageBuffer;
  UINT64 CapsuleAddress;
  CopyMem(&CapsuleAddress, Block->Name, sizeof(CapsuleAddress));
  if (CapsuleAddress != 0) {
    if (Block->ImageSize > SECURE_FLASH_IMAGE_BUFFER_SIZE || !AddressRangeOutsideSmram(CapsuleAddress, Block->ImageSize)) {
      return EFI_DEVICE_ERROR;
    }
    CopyMem(gOstrel.ImageBuffer, PhysicalToPointer(CapsuleAddress), Block->ImageSize);
  }
  UINT8* Image = gOstrel.ImageBuffer;
  UINT8* HeaderBytes = NULL;
  BOOLEAN Flash = Block->Operation == SECURE_FLASH_OP_FLASH;
  if (Flash) {
    ResetDigestTable();
  }
  UINT32 Hashed = 0;
  EFI_STATUS Status = AuthenticateWithBlockDigests(&Image, &HeaderBytes, Flash ? gOstrel.DigestTable : NULL, &Hashed);
  gOstrel.Interface.Image = Image;
  if (Status == EFI_INCOMPATIBLE_VERSION &&
      (Block->Operation == SECURE_FLASH_OP_CAPSULE || (gOstrel.EarlyBoot && gOstrel.RecoveryAllowance))) {
    Status = EFI_SUCCESS;
  }
  if (HeaderBytes == NULL || EFI_ERROR(Status)) {
    if (Hashed != 0) {
      ResetDigestTable();
    }
    return Status;
  }
  CONST SIGNED_CAPSULE_HEADER* Header = (CONST SIGNED_CAPSULE_HEADER*)HeaderBytes;
  if (Flash) {
    gOstrel.HashedBlocks = Hashed;
    Status = Hashed != 0 ? EFI_SUCCESS : FillDigestTable(Header, Image);
    if (!EFI_ERROR(Status)) {
      Status = CopyVerifiedLayout(Header);
    }
    if (EFI_ERROR(Status)) {
      ResetDigestTable();
      return Status;
    }
    gOstrel.Interface.VerifiedLayout = gOstrel.VerifiedCopy;
    CopyMem(&gOstrel.Interface.Handle, gOstrel.DigestTable, sizeof(UINT32));
    gOstrel.FlashVerifiedOnce = TRUE;
    return EFI_SUCCESS;
  }
  Block->ImageSize = Header->CapsuleSize;
  UINT64 MailboxAddress = PointerToPhysical(gOstrel.Mailbox);
  ZeroMem(Block->Name, sizeof(Block->Name));
  CopyMem(Block->Name, &MailboxAddress, sizeof(MailboxAddress));
  Status = RecordCapsule(Header);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return StorePendingUpdate(Block);
}

EFI_STATUS RunMethod(FLASH_UPDATE_BLOCK* Block) {
  ClearVerificationState();
  if (!Permitted(Block)) {
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Status;
  switch (Block->Operation) {
    case SECURE_FLASH_OP_RECOVERY:
      return StorePendingUpdate(Block);
    case SECURE_FLASH_OP_CAPSULE:
    case SECURE_FLASH_OP_FLASH:
      Status = RunCapsuleMethod(Block);
      break;
    default:
      return EFI_DEVICE_ERROR;
  }
  if (EFI_ERROR(Status)) {
    ClearVerificationState();
  }
  return Status;
}
