// Brevane's module-specific library initialisation steps (after the common ones).
#include "firmware/runtime/ModuleProfile.h"

const MODULE_PROFILE gModuleProfile = {
    "Brevane",
    {ModuleStepSmmRuntimeServicesSwitch, ModuleStepCreateWorkingArena, ModuleStepLocateBufferValidation,
     ModuleStepFindDxeServicesTable}};
