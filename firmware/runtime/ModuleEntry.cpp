// The image entry point of every module: library initialisation, the
// module's own entry routine inside a SetJump frame, destructors on error.
#include "firmware/runtime/ModuleRuntime.h"

MODULE_CONTEXT gModule;

namespace {

constexpr UINT64 kCr4Cet = 1ull << 23;

// Shadow stacks are handled only when the platform's CET property mask is
// nonzero and the processor has CET enabled.
BOOLEAN ShadowStackInUse() {
  const UINT32 mask = gModule.PcdProtocol ? gModule.PcdProtocol->Get32(PCD_TOKEN_CET_PROPERTY_MASK) : 0;
  return mask != 0 && (AsmReadCr4() & kCr4Cet) != 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE ImageHandle,
                                                                               EFI_SYSTEM_TABLE* SystemTable) {
  RunLibraryConstructors(ImageHandle, SystemTable);
  gModule.EntryStatus = EFI_LOAD_ERROR;
  gJumpShadowStackEnabled = ShadowStackInUse();
  if (SetJump(&gModule.JumpContext) == 0) {
    const EFI_STATUS status = ModuleMain(ImageHandle, SystemTable);
    if (!EFI_ERROR(status) || EFI_ERROR(gModule.EntryStatus)) gModule.EntryStatus = status;
    LongJump(&gModule.JumpContext, static_cast<UINTN>(-1));
  }
  if (EFI_ERROR(gModule.EntryStatus)) RunLibraryDestructors(ImageHandle, SystemTable);
  return gModule.EntryStatus;
}
