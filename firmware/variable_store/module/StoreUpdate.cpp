// The store-update protocol: a flash update hands in a complete new store
// image (MergeStoreImage) or moves the store to other flash ranges
// (MoveStore). The protected variables and the boot order are carried over.
#include "firmware/variable_store/module/Brevane.h"

EFI_STATUS EFIAPI VarMergeStoreImage(VOID* Image, UINTN Size, BOOLEAN Commit) {
  if (Image == nullptr || Size == 0) return EFI_INVALID_PARAMETER;
  if (Commit && Size != gVar.Nv.Size) return EFI_BAD_BUFFER_SIZE;
  UINT8* Bytes = static_cast<UINT8*>(Image);
  const UINTN D = AreaDataOffset(Bytes, Size);
  if (D == 0) return EFI_VOLUME_CORRUPTED;
  NVRAM_STORE ImageStore;
  StoreInit(&ImageStore, Bytes, Size, D + AREA_FILE_HEADER_SIZE, STORE_PROP_NON_VOLATILE, &gMemoryStoreOps, nullptr);
  EFI_STATUS Status = CopyCarriedVariables(&ImageStore, &gVar.Nv, TRUE);
  if (EFI_ERROR(Status) || !Commit) return Status;
  Status = CommitImage(&gVar.Nv, Bytes, &ImageStore);
  VarStoresChanged();
  if (!EFI_ERROR(Status)) SyncBootTimeCopies(TRUE, FALSE);
  return Status;
}

namespace {

// TRUE when the flash range reads all 0xFF.
BOOLEAN FlashErased(EFI_PHYSICAL_ADDRESS Address, UINTN Size) {
  UINT8 Chunk[256];
  for (UINTN Done = 0; Done < Size; Done += sizeof Chunk) {
    const UINTN N = Size - Done < sizeof Chunk ? Size - Done : sizeof Chunk;
    if (EFI_ERROR(gVar.FlashAccess.Read(nullptr, Address + Done, N, Chunk))) return FALSE;
    for (UINTN I = 0; I < N; ++I)
      if (Chunk[I] != 0xFF) return FALSE;
  }
  return TRUE;
}

}  // namespace

EFI_STATUS EFIAPI VarMoveStore(EFI_PHYSICAL_ADDRESS MainAddress, EFI_PHYSICAL_ADDRESS BackupAddress, UINTN Size) {
  if (!gVar.OnFlash) return EFI_UNSUPPORTED;
  if (Size == 0) return EFI_INVALID_PARAMETER;
  if (!VarFlashWindowHolds(MainAddress, Size) || BackupAddress == 0 || !VarFlashWindowHolds(BackupAddress, Size))
    return EFI_SECURITY_VIOLATION;
  if (MainAddress < BackupAddress + Size && BackupAddress < MainAddress + Size) return EFI_SECURITY_VIOLATION;
  // Room for the larger store.
  if (EFI_ERROR(ScratchInit(Size))) return EFI_UNSUPPORTED;
  UINT8* Shadow = gVar.Nv.Start;
  if (Size > gVar.Nv.Size) {
    Shadow = static_cast<UINT8*>(AllocatePool(Size));
    if (Shadow == nullptr) return EFI_UNSUPPORTED;
  }
  // The new main range: a valid area header whose file header covers Size; the backup range: erased.
  UINT8* Image = ScratchAcquire(Size);
  if (Image == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS Status = gVar.FlashAccess.Read(nullptr, MainAddress, Size, Image);
  const UINTN D = EFI_ERROR(Status) ? 0 : AreaDataOffset(Image, Size);
  if (D == 0 || !FlashErased(BackupAddress, Size)) {
    ScratchRelease(Image);
    if (Shadow != gVar.Nv.Start) FreePool(Shadow);
    return EFI_SECURITY_VIOLATION;
  }
  NVRAM_STORE ImageStore;
  StoreInit(&ImageStore, Image, Size, D + AREA_FILE_HEADER_SIZE, STORE_PROP_NON_VOLATILE, &gMemoryStoreOps, nullptr);
  Status = CopyCarriedVariables(&ImageStore, &gVar.Nv, FALSE);
  if (!EFI_ERROR(Status)) {
    // Switch to the new ranges, then write the image there as a rewrite does.
    UINT8* OldShadow = gVar.Nv.Start;
    gVar.FlashStore.AreaAddress[0] = MainAddress;
    gVar.FlashStore.AreaAddress[1] = BackupAddress;
    gVar.FlashStore.AreaSize = Size;
    gVar.FlashStore.Swapped = FALSE;
    CopyMem(Shadow, Image, Size);
    StoreInit(&gVar.Nv, Shadow, Size, D + AREA_FILE_HEADER_SIZE, STORE_PROP_NON_VOLATILE, &gFlashStoreOps, &gVar.FlashStore);
    Status = CommitImage(&gVar.Nv, Image, &ImageStore);
    if (OldShadow != Shadow) FreePool(OldShadow);
  } else if (Shadow != gVar.Nv.Start) {
    FreePool(Shadow);
  }
  ScratchRelease(Image);
  VarStoresChanged();
  if (!EFI_ERROR(Status)) SyncBootTimeCopies(TRUE, FALSE);
  return Status;
}
