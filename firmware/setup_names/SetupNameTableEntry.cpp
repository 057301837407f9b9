// SetupNameTable's own entry routine, run by ModuleEntry after library initialisation.
#include "firmware/runtime/ModuleRuntime.h"

EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  // A failure to bind the SMM services is the entry status.
  return InitSmmServices(ImageHandle, SystemTable);
}
