// Brevane's own entry routine, run by ModuleEntry after library initialisation.
#include "firmware/runtime/ModuleRuntime.h"

EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  // The variable services live in the SMM runtime-services table.
  return InitSmmServices(ImageHandle, SystemTable);
}
