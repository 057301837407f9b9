// What each firmware module supplies to the runtime: its own entry routine
// and its profile, the module-specific library initialisation steps that
// run after the common ones, in order. A profile is data:
//
//   const MODULE_PROFILE gModuleProfile = {
//       "Brevane",
//       {ModuleStepSmmRuntimeServicesSwitch, ModuleStepCreateWorkingArena,
//        ModuleStepLocateBufferValidation, ModuleStepFindDxeServicesTable}};
//
//   EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) { ... }
#pragma once

#include "uefi/UefiTables.h"

typedef enum {
  ModuleStepEnd = 0,  // ends the list
  // RuntimeServices := the SMM runtime-services table (SMST configuration
  // table 395C33FE-...) when present.
  ModuleStepSmmRuntimeServicesSwitch,
  // 65,536 bytes of SMM pool as the crypto working arena (WorkingArenaInit).
  ModuleStepCreateWorkingArena,
  // BufferValidation := the SMM buffer-validation service, or null.
  ModuleStepLocateBufferValidation,
  // DxeServices := system configuration table entry 05AD34BA-..., or null.
  ModuleStepFindDxeServicesTable,
} MODULE_INIT_STEP;

#define MODULE_PROFILE_MAX_STEPS 8

typedef struct {
  const CHAR8* Name;
  MODULE_INIT_STEP Steps[MODULE_PROFILE_MAX_STEPS];  // up to the first ModuleStepEnd
} MODULE_PROFILE;

// Defined once by every module.
extern const MODULE_PROFILE gModuleProfile;
EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// The working arena's layout belongs to the crypto code; the runtime only
// obtains the memory. A module that owns an arena defines this to set up
// its head; the runtime's default clears the memory.
VOID WorkingArenaInit(VOID* Base, UINTN Size);
