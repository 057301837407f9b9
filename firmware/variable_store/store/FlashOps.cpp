// Store operations over flash: a write-through shadow. An address A in the
// shadow is A + Delta in the area in the main role; every erase or program
// goes to flash first and reaches the shadow only when it succeeded (a
// failed one refreshes the shadow from flash). Area roles swap when a
// rewrite moves the store to the other area.
#include "firmware/runtime/base/BaseMemory.h"
#include "firmware/variable_store/store/StoreBytes.h"
#include "firmware/variable_store/store/VarStore.h"

namespace {

// Keeps a RAM copy of a variable area in step with one or two flash areas. The context shared by
// all operations holds the area addresses and the Swapped flag, and FlashMainAddress turns that
// flag into the address behind each shadow byte, so flipping it redirects later erases and
// programs. Rewrite flips the roles and prepares the new main area, the caller programs the
// records, and Commit then retires the old area and marks the new one in use, or undoes the flip.
// FlashStoreOpen, also reached through Reload, chooses the area from the states found in flash.
constexpr UINTN kHeaderRead = 512;  // covers the largest area header and file header
UINT8 gBlock[0x1000];               // head/tail of a partly erased block

FLASH_STORE_CONTEXT* Ctx(NVRAM_STORE* Store) { return static_cast<FLASH_STORE_CONTEXT*>(Store->OpsContext); }
// A zero second address means a single-area store, which is rewritten where it lies.
BOOLEAN HasBackup(CONST FLASH_STORE_CONTEXT* C) { return C->AreaAddress[1] != 0; }
UINT64 OtherAddress(CONST FLASH_STORE_CONTEXT* C) { return C->AreaAddress[C->Swapped ? 0 : 1]; }
// With main address 0xFF840000, a shadow address of Start + 0x60 maps to 0xFF840060. Address must
// point into this store's shadow.
UINT64 FlashOf(NVRAM_STORE* Store, CONST UINT8* Address) {
  return FlashMainAddress(Ctx(Store)) + (UINT64)(Address - Store->Start);
}

// The failed operation may have changed part of the range, so the shadow takes over whatever flash
// now holds.
VOID Failed(NVRAM_STORE* Store, UINT8* Address, UINTN Size) {
  StoreReport(STORE_CODE_ERROR, STORE_ERROR_FLASH);
  CONST FLASH_ACCESS* F = Ctx(Store)->Flash;
  F->Read(F->Context, FlashOf(Store, Address), Size, Address);
}

// A flash driver without EnableWrites has no write gate, which counts as success. Code that gets
// TRUE must call End to close the gate again.
BOOLEAN Begin(NVRAM_STORE* Store, UINT8*, UINTN) {
  CONST FLASH_ACCESS* F = Ctx(Store)->Flash;
  if (F->EnableWrites == nullptr || !EFI_ERROR(F->EnableWrites(F->Context, TRUE))) return TRUE;
  StoreReport(STORE_CODE_ERROR, STORE_ERROR_FLASH);
  return FALSE;
}

VOID End(NVRAM_STORE* Store, UINT8*, UINTN) {
  CONST FLASH_ACCESS* F = Ctx(Store)->Flash;
  if (F->EnableWrites != nullptr) F->EnableWrites(F->Context, FALSE);
}

// Erase with block preservation: the bytes of the first block before the
// range and of the last block after it are saved and programmed back.
// Blocks already erased in flash are left alone (the flash, not the shadow,
// decides: after a role swap the shadow still shows the other area).
BOOLEAN EraseFlash(CONST FLASH_ACCESS* F, UINT64 Start, UINTN Size) {
  // A block size of 0 means 4 KiB; blocks larger than gBlock are refused because their
  // neighbouring bytes could not be saved.
  const UINT64 Block = F->BlockSize != 0 ? F->BlockSize : sizeof gBlock;
  if (Block > sizeof gBlock) return FALSE;
  const UINT64 End = Start + Size;
  for (UINT64 B = Start - Start % Block; B < End; B += Block) {
    if (EFI_ERROR(F->Read(F->Context, B, (UINTN)Block, gBlock))) return FALSE;
    if (StoreAllErased(gBlock, (UINTN)Block)) continue;
    if (EFI_ERROR(F->Erase(F->Context, B, (UINTN)Block))) return FALSE;
    // With 4 KiB blocks, Start 0x1100 and End 0x2100, block 0x1000 gets its first 0x100 bytes
    // back, and block 0x2000 gets back everything from offset 0x100 on.
    const UINT64 Head = Start > B ? Start - B : 0;
    const UINT64 TailStart = End < B + Block ? End - B : Block;
    if (Head != 0 && EFI_ERROR(F->Write(F->Context, B, (UINTN)Head, gBlock))) return FALSE;
    if (TailStart < Block && EFI_ERROR(F->Write(F->Context, B + TailStart, (UINTN)(Block - TailStart), gBlock + TailStart)))
      return FALSE;
  }
  return TRUE;
}

BOOLEAN Erase(NVRAM_STORE* Store, UINT8* Address, UINTN Size) {
  if (!EraseFlash(Ctx(Store)->Flash, FlashOf(Store, Address), Size)) {
    Failed(Store, Address, Size);
    return FALSE;
  }
  SetMem(Address, Size, 0xFF);
  return TRUE;
}

BOOLEAN Program(NVRAM_STORE* Store, UINT8* Address, UINTN Size, CONST VOID* Source) {
  CONST FLASH_ACCESS* F = Ctx(Store)->Flash;
  if (EFI_ERROR(F->Write(F->Context, FlashOf(Store, Address), Size, Source))) {
    Failed(Store, Address, Size);
    return FALSE;
  }
  // Source may be the shadow itself, in which case the bytes are already in place.
  if (Source != Address) CopyMem(Address, Source, Size);
  return TRUE;
}

EFI_STATUS Rewrite(NVRAM_STORE* Store, UINT8* Image, UINTN Size) {
  FLASH_STORE_CONTEXT* C = Ctx(Store);
  StoreReport(STORE_CODE_PROGRESS, STORE_PROGRESS_REWRITE);
  BOOLEAN HeaderWritten = FALSE;
  UINTN D = AreaDataOffset(Image, Size);
  // An image without a usable header gets a fresh one, and D moves to the place where its file
  // header starts.
  if (D == 0) {
    AreaWriteHeader(Image, Size, AREA_STORED_IN_USE);
    D = AREA_HEADER_LENGTH;
    HeaderWritten = TRUE;
  }
  const UINTN HeaderBytes = D + AREA_FILE_HEADER_SIZE;
  if (!Begin(Store, Store->Start, Size)) return EFI_DEVICE_ERROR;
  EFI_STATUS Status = EFI_SUCCESS;
  if (HasBackup(C)) {
    // Runs before the flip, so this header goes to the old main area, and only if that area's
    // header region is blank.
    if (HeaderWritten && StoreAllErased(Store->Start, HeaderBytes) && !Program(Store, Store->Start, HeaderBytes, Image))
      Status = EFI_DEVICE_ERROR;
    // From here on FlashOf points at the other area, so the erase and program below leave the
    // previous contents alone. RewriteSwapped tells Commit that there is a flip to undo.
    C->Swapped = !C->Swapped;
    C->RewriteSwapped = TRUE;
    // Byte 23 of the file header holds the area's stored state. It says "writing" until Commit has
    // seen all records programmed.
    Image[D + 23] = AREA_STORED_WRITING;
  }
  if (!EFI_ERROR(Status) && !Erase(Store, Store->Start, Size)) Status = EFI_DEVICE_ERROR;
  if (!EFI_ERROR(Status) && !Program(Store, Store->Start, HeaderBytes, Image)) Status = EFI_DEVICE_ERROR;
  End(Store, Store->Start, Size);
  if (EFI_ERROR(Status)) return Status;
  Store->RecordsOffset = HeaderBytes;
  // The warning tells CommitImage that the only area was erased and that the variables must be
  // written back from the image.
  return HasBackup(C) ? EFI_SUCCESS : STORE_WARN_SINGLE_AREA;
}

// Data offset of the area at Address in flash, 0 when its header is unusable.
UINTN FlashDataOffset(CONST FLASH_STORE_CONTEXT* C, UINT64 Address, UINT8* Header) {
  if (EFI_ERROR(C->Flash->Read(C->Flash->Context, Address, kHeaderRead, Header))) return 0;
  return AreaDataOffset(Header, C->AreaSize);
}

UINT8 FlashAreaState(CONST FLASH_STORE_CONTEXT* C, UINT64 Address) {
  // Address 0 stands for a missing backup, so single-area stores go through the same selection as
  // pairs.
  if (Address == 0) return AREA_STATE_NO_STORE;
  UINT8 Header[kHeaderRead];
  if (FlashDataOffset(C, Address, Header) == 0) return AREA_STATE_NO_STORE;
  return AreaState(Header, C->AreaSize);
}

EFI_STATUS Commit(NVRAM_STORE* Store, BOOLEAN FailedRewrite, UINT8*) {
  FLASH_STORE_CONTEXT* C = Ctx(Store);
  if (FailedRewrite) {
    // Flips back only if this rewrite flipped: when Begin failed the roles never changed, and a
    // blind flip would select the wrong area.
    if (C->RewriteSwapped) C->Swapped = !C->Swapped;
    C->RewriteSwapped = FALSE;
    return EFI_SUCCESS;
  }
  C->RewriteSwapped = FALSE;
  const UINTN D = AreaDataOffset(Store->Start, Store->Size);
  if (D == 0) return EFI_VOLUME_CORRUPTED;
  if (!Begin(Store, Store->Start, 1)) return EFI_DEVICE_ERROR;
  BOOLEAN Ok = TRUE;
  if (HasBackup(C)) {
    UINT8 Header[kHeaderRead];
    const UINT64 Other = OtherAddress(C);
    const UINTN OtherD = FlashDataOffset(C, Other, Header);
    const UINT8 Superseded = AREA_STORED_SUPERSEDED;
    // The old area is retired before the new one is marked in use; if that write fails, the new
    // area stays unmarked and the commit fails. An area without a usable header, or one already
    // superseded, needs no write.
    if (OtherD != 0 && Header[OtherD + 23] != AREA_STORED_SUPERSEDED &&
        EFI_ERROR(C->Flash->Write(C->Flash->Context, Other + OtherD + 23, 1, &Superseded))) {
      StoreReport(STORE_CODE_ERROR, STORE_ERROR_FLASH);
      Ok = FALSE;
    }
  }
  const UINT8 InUse = AREA_STORED_IN_USE;
  // This one-byte write is not preceded by an erase, so the new state value may only clear bits of
  // the one it replaces.
  if (Ok) Ok = Program(Store, Store->Start + D + 23, 1, &InUse);
  End(Store, Store->Start, 1);
  return Ok ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

VOID Convert(NVRAM_STORE*) {}

EFI_STATUS Check(NVRAM_STORE* Store, UINT8*) {
  FLASH_STORE_CONTEXT* C = Ctx(Store);
  const UINT8 M = FlashAreaState(C, FlashMainAddress(C));
  const UINT8 B = FlashAreaState(C, HasBackup(C) ? OtherAddress(C) : 0);
  if (M == (AREA_STATE_HEADER_CONSTRUCTION | AREA_STATE_HEADER_VALID | AREA_STATE_DATA_VALID) ||
      B == (AREA_STATE_HEADER_CONSTRUCTION | AREA_STATE_HEADER_VALID | AREA_STATE_DATA_VALID))
    return EFI_MEDIA_CHANGED;
  // The current main area is passed first, so 0 means it would still be chosen, whichever physical
  // area it is. Its state in flash must also match the shadow's.
  if (M == AreaState(Store->Start, Store->Size) && SelectArea(M, B) == 0) return EFI_SUCCESS;
  return EFI_VOLUME_CORRUPTED;
}

EFI_STATUS Reload(NVRAM_STORE* Store, UINT8* Image, UINTN, UINT32, UINTN* RecordsOffset) {
  return FlashStoreOpen(Ctx(Store), Image, RecordsOffset);
}

}  // namespace

CONST STORE_OPS gFlashStoreOps = {Begin, End, Erase, Program, Rewrite, Commit, Convert, Check, Reload};

UINT64 FlashMainAddress(CONST FLASH_STORE_CONTEXT* C) { return C->AreaAddress[C->Swapped ? 1 : 0]; }

EFI_STATUS FlashStoreOpen(FLASH_STORE_CONTEXT* C, UINT8* Shadow, UINTN* RecordsOffset) {
  // The areas are passed in fixed order here, not by role, so the result indexes AreaAddress
  // directly and sets Swapped.
  const UINT8 M = FlashAreaState(C, C->AreaAddress[0]);
  const UINT8 B = FlashAreaState(C, C->AreaAddress[1]);
  const INTN Chosen = SelectArea(M, B);
  if (Chosen < 0) {
    // With no usable area the shadow is left blank, and the records offset is the one a freshly
    // written header would give.
    SetMem(Shadow, C->AreaSize, 0xFF);
    C->Swapped = FALSE;
    *RecordsOffset = AREA_HEADER_LENGTH + AREA_FILE_HEADER_SIZE;
    return EFI_VOLUME_CORRUPTED;
  }
  C->Swapped = Chosen == 1;
  const UINT64 Address = C->AreaAddress[Chosen];
  if (EFI_ERROR(C->Flash->Read(C->Flash->Context, Address, C->AreaSize, Shadow))) return EFI_DEVICE_ERROR;
  const UINTN D = AreaDataOffset(Shadow, C->AreaSize);
  *RecordsOffset = D + AREA_FILE_HEADER_SIZE;
  if (Shadow[D + 23] == AREA_STORED_DELIVERED) {
    const UINT8 InUse = AREA_STORED_IN_USE;
    CONST FLASH_ACCESS* F = C->Flash;
    // The shadow follows only when flash took the new state. A failure here does not fail the
    // open; the area just stays marked as delivered.
    if ((F->EnableWrites == nullptr || !EFI_ERROR(F->EnableWrites(F->Context, TRUE))) &&
        !EFI_ERROR(F->Write(F->Context, Address + D + 23, 1, &InUse)))
      Shadow[D + 23] = InUse;
    if (F->EnableWrites != nullptr) F->EnableWrites(F->Context, FALSE);
  }
  return EFI_SUCCESS;
}
