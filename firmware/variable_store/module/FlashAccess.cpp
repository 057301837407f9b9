// The store's flash access over the platform's protocols: reads through the
// flash service (00FED7C6-..., its first member), erases, programs and the
// write enable through the guarded flash protocol (ECB867AB-..., slots 1, 2,
// 4, 5), looked up at every call so that a guard installed later is used.
// The flash window that holds both areas is learnt from the DXE services'
// GetMemorySpaceDescriptor.
#include "firmware/variable_store/module/Brevane.h"
#include "uefi/DxeServices.h"
#include "uefi/PlatformFlash.h"

namespace {

FLASH_SERVICE_PROTOCOL* gService;

PLATFORM_FLASH_PROTOCOL* Guarded() {
  VOID* Interface = nullptr;
  if (gModule.Smst == nullptr || EFI_ERROR(gModule.Smst->SmmLocateProtocol(&gPlatformFlashProtocolGuid, nullptr, &Interface)))
    return nullptr;
  return static_cast<PLATFORM_FLASH_PROTOCOL*>(Interface);
}

EFI_STATUS Read(VOID*, UINT64 Address, UINTN Size, VOID* Buffer) {
  return gService != nullptr ? gService->Read((UINTN)Address, Size, Buffer) : EFI_NOT_READY;
}

EFI_STATUS Erase(VOID*, UINT64 Address, UINTN Size) {
  PLATFORM_FLASH_PROTOCOL* P = Guarded();
  return P != nullptr ? P->Erase((UINTN)Address, Size) : EFI_NOT_READY;
}

EFI_STATUS Write(VOID*, UINT64 Address, UINTN Size, CONST VOID* Buffer) {
  PLATFORM_FLASH_PROTOCOL* P = Guarded();
  return P != nullptr ? P->Write((UINTN)Address, Size, const_cast<VOID*>(Buffer)) : EFI_NOT_READY;
}

EFI_STATUS EnableWrites(VOID*, BOOLEAN Enable) {
  PLATFORM_FLASH_PROTOCOL* P = Guarded();
  if (P == nullptr) return EFI_NOT_READY;
  return Enable ? P->DeviceWriteEnable() : P->DeviceWriteDisable();
}

// The memory-space descriptor holding Address: its range.
BOOLEAN WindowOf(EFI_PHYSICAL_ADDRESS Address, EFI_PHYSICAL_ADDRESS* Base, UINT64* Length) {
  auto* Dxe = static_cast<EFI_DXE_SERVICES*>(gModule.DxeServices);
  if (Dxe == nullptr || Dxe->GetMemorySpaceDescriptor == nullptr) return FALSE;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR Descriptor;
  if (EFI_ERROR(Dxe->GetMemorySpaceDescriptor(Address, &Descriptor))) return FALSE;
  *Base = Descriptor.BaseAddress;
  *Length = Descriptor.Length;
  return TRUE;
}

}  // namespace

BOOLEAN BindPlatformFlash(VOID) {
  VOID* Interface = nullptr;
  if (gModule.Smst == nullptr || EFI_ERROR(gModule.Smst->SmmLocateProtocol(&gFlashServiceProtocolGuid, nullptr, &Interface)))
    return FALSE;
  gService = static_cast<FLASH_SERVICE_PROTOCOL*>(Interface);
  PLATFORM_FLASH_PROTOCOL* P = Guarded();
  if (P == nullptr) return FALSE;
  gVar.FlashAccess.Read = Read;
  gVar.FlashAccess.Erase = Erase;
  gVar.FlashAccess.Write = Write;
  gVar.FlashAccess.EnableWrites = EnableWrites;
  gVar.FlashAccess.Context = nullptr;
  gVar.FlashAccess.BlockSize = P->BlockSize != 0 ? P->BlockSize : 0x1000;
  return TRUE;
}

BOOLEAN VarFlashWindowHolds(EFI_PHYSICAL_ADDRESS Address, UINT64 Size) {
  if (gVar.FlashWindowSize == 0 &&
      !WindowOf(gVar.FlashStore.AreaAddress[0], &gVar.FlashWindowBase, &gVar.FlashWindowSize))
    return FALSE;
  return Address >= gVar.FlashWindowBase && Size <= gVar.FlashWindowSize &&
         Address - gVar.FlashWindowBase <= gVar.FlashWindowSize - Size;
}
