// Platform warm reset: a null-terminated table of reset handlers, one per
// processor family the board supports; the first whose processor matches
// resets through the reset control register and never returns.
#include "firmware/runtime/ModuleRuntime.h"

namespace {

constexpr UINT16 kResetControlPort = 0xCF9;
constexpr UINT32 kSignatureMask = 0x0FFF0F00;

typedef VOID(EFIAPI* RESET_HANDLER)(EFI_RESET_TYPE Type, UINTN DataSize, VOID* Data);

VOID ResetIfProcessor(UINT32 Signature) {
  UINT32 Eax = 0;
  AsmCpuid(0x80000001, &Eax, nullptr, nullptr, nullptr);
  if ((Eax & kSignatureMask) != Signature) return;
  IoWrite8(kResetControlPort, 0x02);
  IoWrite8(kResetControlPort, 0x06);
  for (;;) CpuPause();
}

// Family 19h, models 60h-6Fh.
VOID EFIAPI ResetFamily19Model6x(EFI_RESET_TYPE, UINTN, VOID*) { ResetIfProcessor(0x00A60F00); }
// Family 19h, models 70h-7Fh.
VOID EFIAPI ResetFamily19Model7x(EFI_RESET_TYPE, UINTN, VOID*) { ResetIfProcessor(0x00A70F00); }

constexpr RESET_HANDLER kResetHandlers[] = {ResetFamily19Model6x, ResetFamily19Model7x, nullptr};

}  // namespace

VOID ResetWarm(VOID) {
  for (const RESET_HANDLER* Handler = kResetHandlers; *Handler != nullptr; ++Handler)
    (*Handler)(EfiResetWarm, 0, nullptr);
}
