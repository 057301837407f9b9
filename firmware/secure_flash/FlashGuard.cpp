// The write guard on the platform flash protocol: slots 1 (erase), 2 (write) and 3 (update)
// are replaced; each request passes the guard decision before the original runs, writes with
// the data the guard hands back (the verified image's bytes for signed areas).
//
// Addresses come as flash offsets or as read-window addresses; the guard compares them as
// flash offsets, so an area list in one form guards requests in the other.
//
// Caution: this file handles external input (addresses, lengths and data of flash requests,
// and the OS-writable image buffer, which is hashed again before its bytes are used).
#include "firmware/secure_flash/Ostrel.h"

static CONST EFI_GUID kSha256Guid = EFI_HASH_ALGORITHM_SHA256_GUID;

static CONST struct {
  UINT64 Base;
  UINT64 Size;
} kAddressForms[] = {
    {0, SECURE_FLASH_FLASH_SIZE},                       // flash offsets
    {0xFE000000ull, SECURE_FLASH_FLASH_SIZE},           // whole flash below 4 GiB
    {0xFD00000000ull, SECURE_FLASH_FLASH_SIZE},         // whole flash above 4 GiB
};

static BOOLEAN ToFlashOffset(UINT64 Address, UINT64* Offset) {
  for (UINTN I = 0; I < sizeof(kAddressForms) / sizeof(kAddressForms[0]); I++) {
    if (Address >= kAddressForms[I].Base && Address - kAddressForms[I].Base < kAddressForms[I].Size) {
      *Offset = Address - kAddressForms[I].Base;
      return TRUE;
    }
  }
  return FALSE;
}

// First entry whose area overlaps [Offset, Offset + Length), in flash offsets.
static ROM_AREA_ENTRY* FindArea(ROM_AREA_ENTRY* Entries, UINTN Count, UINT64 Offset, UINT64 Length, UINT64* AreaStart) {
  for (UINTN I = 0; I < Count; I++) {
    UINT64 Start;
    if (Entries[I].Size == 0 || !ToFlashOffset(Entries[I].Address, &Start)) {
      continue;
    }
    if (Start < Offset + Length && Offset < Start + Entries[I].Size) {
      *AreaStart = Start;
      return &Entries[I];
    }
  }
  return NULL;
}

static BOOLEAN VerifiedStateIntact(VOID) {
  UINT32 First;
  CopyMem(&First, gOstrel.DigestTable, sizeof(First));
  return gOstrel.Interface.Image != NULL && gOstrel.Interface.Handle != 0 && gOstrel.Interface.Handle == First &&
         First != 0xDBDBDBDBu;
}

EFI_STATUS GuardDecision(UINT64 Address, UINTN Length, VOID** Data) {
  UINT64 Offset;
  UINT64 Span = Length != 0 ? Length : 1;
  if (!ToFlashOffset(Address, &Offset) || Span > SECURE_FLASH_FLASH_SIZE - Offset) {
    return EFI_WRITE_PROTECTED;
  }
  ROM_AREA_ENTRY* Area = NULL;
  if (gOstrel.RunningLayout != NULL) {
    UINT64 AreaStart;
    Area = FindArea(gOstrel.RunningLayout, gOstrel.RunningCount, Offset, Span, &AreaStart);
    if (Area == NULL) {
      return EFI_WRITE_PROTECTED;
    }
    BOOLEAN Updating = gOstrel.BootMode == BOOT_ON_FLASH_UPDATE || gOstrel.BootMode == BOOT_IN_RECOVERY_MODE;
    UINT8 Policy = gOstrel.Policy[(Area->Attributes & ROM_AREA_POLICY_1) != 0 ? 1 : 0];
    if (!Updating && (Policy & SECURE_FLASH_PERMIT_FLASH) == 0) {
      return EFI_WRITE_PROTECTED;
    }
    // An area that holds the embedded capsule header is guarded like a signed one.
    if (!gOstrel.EmbeddedHeaderFound) {
      UINT64 Start = Offset > 0x102C ? Offset - 0x102C : Offset;
      if (FindEmbeddedHeader(Start, (UINTN)(Span + 0x1000), NULL)) {
        gOstrel.EmbeddedHeaderFound = TRUE;
        Area->Attributes |= ROM_AREA_SIGNED;
      }
    }
  }
  BOOLEAN AreaSigned = Area != NULL && (Area->Attributes & ROM_AREA_SIGNED) != 0;
  if (!AreaSigned && !gOstrel.FlashVerifiedOnce) {
    return EFI_SUCCESS;
  }

  if (!VerifiedStateIntact() || gOstrel.VerifiedCopy == NULL) {
    return EFI_WRITE_PROTECTED;
  }
  UINT64 EntryStart;
  ROM_AREA_ENTRY* Entry = FindArea(gOstrel.VerifiedCopy, gOstrel.VerifiedCount, Offset, Span, &EntryStart);
  if (Entry == NULL) {
    return EFI_WRITE_PROTECTED;
  }
  if ((Entry->Attributes & ROM_AREA_SIGNED) == 0 && !AreaSigned) {
    return EFI_SUCCESS;
  }
  UINT64 ImageOffset = Offset + Entry->Offset - EntryStart;
  if (ImageOffset >= SECURE_FLASH_FLASH_SIZE || Span > SECURE_FLASH_FLASH_SIZE - ImageOffset) {
    return EFI_WRITE_PROTECTED;
  }
  // Every block the request touches must still hash to what operation 4 verified.
  for (UINT64 Block = ImageOffset / SECURE_FLASH_BLOCK_SIZE; Block * SECURE_FLASH_BLOCK_SIZE < ImageOffset + Span;
       Block++) {
    if (Block >= SECURE_FLASH_BLOCK_COUNT || Block >= gOstrel.HashedBlocks) {
      return EFI_WRITE_PROTECTED;
    }
    UINT8 Digest[32];
    CONST VOID* BlockAddress = gOstrel.Interface.Image + Block * SECURE_FLASH_BLOCK_SIZE;
    UINTN BlockLength = SECURE_FLASH_BLOCK_SIZE;
    if (gOstrel.Signature->Hash(gOstrel.Signature, &kSha256Guid, 1, &BlockAddress, &BlockLength, Digest) !=
            EFI_SUCCESS ||
        CompareMem(Digest, gOstrel.DigestTable + Block * 32, 32) != 0) {
      return EFI_WRITE_PROTECTED;
    }
  }
  if (Data != NULL) {
    *Data = gOstrel.Interface.Image + ImageOffset;
  }
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI GuardedErase(UINTN Address, UINTN Length) {
  EFI_STATUS Status = GuardDecision(Address, Length, NULL);
  return EFI_ERROR(Status) ? Status : gOstrel.OriginalErase(Address, Length);
}

static EFI_STATUS EFIAPI GuardedWrite(UINTN Address, UINTN Length, VOID* Data) {
  EFI_STATUS Status = GuardDecision(Address, Length, &Data);
  return EFI_ERROR(Status) ? Status : gOstrel.OriginalWrite(Address, Length, Data);
}

static EFI_STATUS EFIAPI GuardedUpdate(UINTN Address, UINTN Length, VOID* Data) {
  EFI_STATUS Status = GuardDecision(Address, Length, &Data);
  return EFI_ERROR(Status) ? Status : gOstrel.OriginalUpdate(Address, Length, Data);
}

EFI_STATUS HookFlashProtocol(VOID) {
  PLATFORM_FLASH_PROTOCOL* Flash = NULL;
  EFI_STATUS Status = gModule.Smst->SmmLocateProtocol(&gPlatformFlashProtocolGuid, NULL, (VOID**)&Flash);
  if (EFI_ERROR(Status) || Flash == NULL) {
    Status = gModule.BootServices->LocateProtocol(&gPlatformFlashProtocolGuid, NULL, (VOID**)&Flash);
  }
  if (EFI_ERROR(Status) || Flash == NULL) {
    return EFI_NOT_FOUND;
  }
  gOstrel.Flash = Flash;
  gOstrel.OriginalErase = Flash->Erase;
  gOstrel.OriginalWrite = Flash->Write;
  gOstrel.OriginalUpdate = Flash->Update;
  Flash->Erase = GuardedErase;
  Flash->Write = GuardedWrite;
  Flash->Update = GuardedUpdate;
  return EFI_SUCCESS;
}
