// Library initialisation: the common steps every module runs, then the
// module-specific steps its profile lists (table below), and the destructor.
#include "firmware/runtime/ModuleRuntime.h"
#include "firmware/runtime/SharedRegistry.h"

namespace {

// Turns each failure into null, including a missing boot services table, so callers need one test.
// BootServices must be set before the first call.
template <typename T>
T* Locate(CONST EFI_GUID& Guid) {
  VOID* Interface = nullptr;
  if (gModule.BootServices == nullptr || EFI_ERROR(gModule.BootServices->LocateProtocol(&Guid, nullptr, &Interface)))
    return nullptr;
  return static_cast<T*>(Interface);
}

// On failure gModule.Smst keeps its earlier value; the steps that use the SMST run after this.
VOID BindSmst() {
  gModule.SmmBase2 = Locate<EFI_SMM_BASE2_PROTOCOL>(gEfiSmmBase2ProtocolGuid);
  if (gModule.SmmBase2 != nullptr) {
    EFI_SMM_SYSTEM_TABLE2* Smst = nullptr;
    if (!EFI_ERROR(gModule.SmmBase2->GetSmstLocation(gModule.SmmBase2, &Smst))) gModule.Smst = Smst;
  }
}

VOID FindHaltDisplay() {
  gModule.HaltDisplayEnabled = FALSE;
  gModule.PcdProtocol = Locate<PCD_PROTOCOL>(gPcdProtocolGuid);
  // A presence test: the pointer is not kept. Both PCD protocols must be found, otherwise
  // DeadLoopWithCode returns without touching a port.
  VOID* EfiPcd = Locate<VOID>(gEfiPcdProtocolGuid);
  if (gModule.PcdProtocol != nullptr && EfiPcd != nullptr) gModule.HaltDisplayEnabled = TRUE;
}

VOID CopySmramMap() {
  EFI_SMM_ACCESS2_PROTOCOL* Access = Locate<EFI_SMM_ACCESS2_PROTOCOL>(gEfiSmmAccess2ProtocolGuid);
  if (Access == nullptr) return;
  UINTN Size = 0;
  // The first call passes no buffer and size 0, so EFI_BUFFER_TOO_SMALL is the expected answer and
  // brings back the size needed. Other results mean there is no map to copy.
  if (Access->GetCapabilities(Access, &Size, nullptr) != EFI_BUFFER_TOO_SMALL || Size == 0) return;
  auto* Map = static_cast<EFI_SMRAM_DESCRIPTOR*>(AllocatePool(Size));
  if (Map == nullptr) return;
  if (EFI_ERROR(Access->GetCapabilities(Access, &Size, Map))) {
    FreePool(Map);
    return;
  }
  // Published after the second call has succeeded, so gModule does not point at a half-filled or
  // freed buffer.
  gModule.SmramMap = Map;
  // Size is in bytes: with 32-byte descriptors, 96 gives 3 entries.
  gModule.SmramCount = Size / sizeof(EFI_SMRAM_DESCRIPTOR);
}

// --- Module-specific steps ---------------------------------------------------------

VOID StepSmmRuntimeServicesSwitch() {
  VOID* Table = SmmConfigurationTableLookup(&gSmmRuntimeServicesTableGuid);
  // Replaces the pointer taken from the system table; if the SMM table is not found, that pointer
  // stays in use.
  if (Table != nullptr) gModule.RuntimeServices = static_cast<EFI_RUNTIME_SERVICES*>(Table);
}

VOID StepCreateWorkingArena() {
  VOID* Arena = AllocatePool(WORKING_ARENA_SIZE);
  if (Arena == nullptr) return;
  gModule.WorkingArena = Arena;
  gModule.WorkingArenaSize = WORKING_ARENA_SIZE;
  WorkingArenaInit(Arena, WORKING_ARENA_SIZE);
}

VOID StepLocateBufferValidation() {
  VOID* Interface = nullptr;
  // Cleared first, so a missing SMST or a failed lookup leaves null instead of an old pointer.
  gModule.BufferValidation = nullptr;
  if (gModule.Smst != nullptr &&
      !EFI_ERROR(gModule.Smst->SmmLocateProtocol(&gSmmBufferValidationProtocolGuid, nullptr, &Interface)))
    gModule.BufferValidation = static_cast<SMM_BUFFER_VALIDATION_PROTOCOL*>(Interface);
}

VOID StepFindDxeServicesTable() { GetSystemConfigurationTable(&gEfiDxeServicesTableGuid, &gModule.DxeServices); }

struct STEP_ENTRY {
  MODULE_INIT_STEP Step;
  VOID (*Run)();
};

// Maps step identifiers to functions. The order here does not set the order of execution, and a
// new step needs an entry to have an effect.
constexpr STEP_ENTRY kSteps[] = {
    {ModuleStepSmmRuntimeServicesSwitch, StepSmmRuntimeServicesSwitch},
    {ModuleStepCreateWorkingArena, StepCreateWorkingArena},
    {ModuleStepLocateBufferValidation, StepLocateBufferValidation},
    {ModuleStepFindDxeServicesTable, StepFindDxeServicesTable},
};

VOID RunProfileSteps() {
  // Steps run in the order of the profile. The index is checked before the read, so a completely
  // filled list needs no ModuleStepEnd, and an identifier without a table entry is passed over
  // silently.
  for (UINTN i = 0; i < MODULE_PROFILE_MAX_STEPS && gModuleProfile.Steps[i] != ModuleStepEnd; ++i) {
    for (const STEP_ENTRY& Entry : kSteps) {
      if (Entry.Step == gModuleProfile.Steps[i]) Entry.Run();
    }
  }
}

}  // namespace

// Weak, so a module can supply its own definition to lay out the arena; the default just clears
// it.
__attribute__((weak)) VOID WorkingArenaInit(VOID* Base, UINTN Size) { ZeroMem(Base, Size); }

// The order matters: Locate needs BootServices, the SMST must be bound before the profile steps
// look things up in it, and the runtime services switch must come after the plain assignment it
// overrides.
VOID RunLibraryConstructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  gModule.ImageHandle = ImageHandle;
  gModule.SystemTable = SystemTable;
  gModule.BootServices = SystemTable->BootServices;
  gModule.RuntimeServices = SystemTable->RuntimeServices;
  BindSmst();
  FindHaltDisplay();
  CopySmramMap();
  GetHobList();
  BindSharedRegistry();
  RunProfileSteps();
}

VOID RunLibraryDestructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  if (gModule.SmramMap != nullptr) {
    // FreePool decides SMM or boot pool from the map itself: read it first.
    VOID* Map = gModule.SmramMap;
    FreePool(Map);
    // Clearing the pointer makes a repeated call do nothing instead of freeing the map twice.
    gModule.SmramMap = nullptr;
    gModule.SmramCount = 0;
  }
}
