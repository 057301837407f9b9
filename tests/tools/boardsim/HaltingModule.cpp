// A firmware module for boardsim's command-line checks: its entry installs
// a protocol and then halts with code 0x000A0001 (the halt display, no debug
// agent), as a module that finds its platform broken does.
#include "firmware/runtime/ModuleRuntime.h"

const MODULE_PROFILE gModuleProfile = {"HaltingModule", {ModuleStepEnd}};

namespace {

// 6F1C2B7D-0E4A-4D35-9B28-51C7A3E0D9F4
constexpr EFI_GUID kLeftBehindGuid = {0x6F1C2B7D, 0x0E4A, 0x4D35, {0x9B, 0x28, 0x51, 0xC7, 0xA3, 0xE0, 0xD9, 0xF4}};
UINT32 gLeftBehind;

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  const EFI_STATUS Status = InitSmmServices(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;
  EFI_HANDLE Handle = nullptr;
  gModule.Smst->SmmInstallProtocolInterface(&Handle, &kLeftBehindGuid, EFI_NATIVE_INTERFACE, &gLeftBehind);
  DeadLoopWithCode(0x000A0001);
  return EFI_SUCCESS;
}
