// SMM pool and pages for module code; FreePool sends a block back to the
// pool it came from by testing its address against the SMRAM map.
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

BOOLEAN IsInSmramMap(CONST VOID* Buffer) {
  const EFI_PHYSICAL_ADDRESS Address = PointerToPhysical(Buffer);
  for (UINTN i = 0; i < gModule.SmramCount; ++i) {
    const EFI_SMRAM_DESCRIPTOR& Range = gModule.SmramMap[i];
    if (Address >= Range.PhysicalStart && Address - Range.PhysicalStart < Range.PhysicalSize) return TRUE;
  }
  return FALSE;
}

VOID FreePool(VOID* Buffer) {
  if (IsInSmramMap(Buffer)) {
    if (gModule.Smst != nullptr) gModule.Smst->SmmFreePool(Buffer);
  } else if (gModule.BootServices != nullptr) {
    gModule.BootServices->FreePool(Buffer);
  }
}
