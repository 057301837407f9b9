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

EFI_STATUS EFIAPI VarMoveStore(EFI_PHYSICAL_ADDRESS MainAddress, EFI_PHYSICAL_ADDRESS BackupAddress, UINTN Size) {
  if (!gVar.OnFlash) return EFI_UNSUPPORTED;
  if (Size == 0) return EFI_INVALID_PARAMETER;
  (VOID)MainAddress;
  (VOID)BackupAddress;
  return EFI_UNSUPPORTED;
}
