// Second-stage binding to the SMM services (InitSmmServices).
#include "firmware/runtime/ModuleRuntime.h"

EFI_STATUS InitSmmServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  if (gModule.SystemTable == nullptr) {
    gModule.SystemTable = SystemTable;
    gModule.BootServices = SystemTable->BootServices;
    gModule.RuntimeServices = SystemTable->RuntimeServices;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (gModule.SmmBase2 == nullptr) {
    VOID* Interface = nullptr;
    Status = gModule.BootServices->LocateProtocol(&gEfiSmmBase2ProtocolGuid, nullptr, &Interface);
    if (EFI_ERROR(Status)) return Status;
    gModule.SmmBase2 = static_cast<EFI_SMM_BASE2_PROTOCOL*>(Interface);
  }
  BOOLEAN InSmram = FALSE;
  gModule.SmmBase2->InSmm(gModule.SmmBase2, &InSmram);
  if (!InSmram) return Status;

  EFI_SMM_SYSTEM_TABLE2* Smst = nullptr;
  Status = gModule.SmmBase2->GetSmstLocation(gModule.SmmBase2, &Smst);
  if (EFI_ERROR(Status)) return Status;
  gModule.Smst = Smst;

  VOID* Table = SmmConfigurationTableLookup(&gSmmRuntimeServicesTableGuid);
  if (Table != nullptr) gModule.RuntimeServices = static_cast<EFI_RUNTIME_SERVICES*>(Table);

  gModule.InSmm = TRUE;
  VOID* StatusCode = nullptr;
  if (EFI_ERROR(Smst->SmmLocateProtocol(&gEfiSmmStatusCodeProtocolGuid, nullptr, &StatusCode))) StatusCode = nullptr;
  gModule.StatusCodeSmm = static_cast<EFI_SMM_STATUS_CODE_PROTOCOL*>(StatusCode);
  return EFI_SUCCESS;
}
