// A firmware module for boardsim's command-line checks: its entry requests
// a reset through port 0xCF9 (byte 0x06), as a module that finds the
// platform needing one does.
#include "firmware/runtime/ModuleRuntime.h"

const MODULE_PROFILE gModuleProfile = {"ResettingModule", {ModuleStepEnd}};

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  IoWrite8(0xCF9, 0x02);
  IoWrite8(0xCF9, 0x06);
  for (;;) CpuPause();
}
