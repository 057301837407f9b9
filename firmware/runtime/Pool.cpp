// SMM pool and pages for module code. FreePool sends a block back to the
// pool it came from: the SMM pool takes back only its own blocks (all of
// them in SMRAM), anything else goes to the boot-services pool.
#include "firmware/runtime/ModuleRuntime.h"

VOID* AllocatePool(UINTN Size) {
  VOID* Buffer = nullptr;
  if (gModule.Smst == nullptr || EFI_ERROR(gModule.Smst->SmmAllocatePool(EfiRuntimeServicesData, Size, &Buffer)))
    return nullptr;
  return Buffer;
}

VOID* AllocateCopyPool(UINTN Size, CONST VOID* Source) {
  VOID* Buffer = AllocatePool(Size);
  if (Buffer != nullptr && Size != 0 && Buffer != Source) CopyMem(Buffer, Source, Size);
  return Buffer;
}

VOID* AllocatePages(UINTN Size) {
  const UINTN Pages = Size / 4096 + ((Size % 4096) != 0 ? 1 : 0);
  EFI_PHYSICAL_ADDRESS Address = 0;
  if (gModule.Smst == nullptr ||
      EFI_ERROR(gModule.Smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData, Pages, &Address)))
    return nullptr;
  return PhysicalToPointer(Address);
}

VOID FreePool(VOID* Buffer) {
  if (Buffer == nullptr) return;
  if (gModule.Smst != nullptr && gModule.Smst->SmmFreePool(Buffer) == EFI_SUCCESS) return;
  if (gModule.BootServices != nullptr) gModule.BootServices->FreePool(Buffer);
}
