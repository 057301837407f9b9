// Status-code reporting: the SMM protocol once InitSmmServices has run, the
// runtime protocol (located once through boot services) before.
#include "firmware/runtime/ModuleRuntime.h"

EFI_STATUS ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  if (gModule.InSmm) {
    if (gModule.StatusCodeSmm == nullptr) return EFI_NOT_FOUND;
    return gModule.StatusCodeSmm->ReportStatusCode(gModule.StatusCodeSmm, Type, Value, 0, nullptr, nullptr);
  }
  if (!gModule.StatusCodeRtLocated) {
    gModule.StatusCodeRtLocated = TRUE;
    VOID* Interface = nullptr;
    gModule.StatusCodeRtStatus =
        gModule.BootServices->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, nullptr, &Interface);
    if (!EFI_ERROR(gModule.StatusCodeRtStatus)) gModule.StatusCodeRt = static_cast<EFI_STATUS_CODE_PROTOCOL*>(Interface);
  }
  if (gModule.StatusCodeRt == nullptr) return EFI_ERROR(gModule.StatusCodeRtStatus) ? gModule.StatusCodeRtStatus : EFI_NOT_FOUND;
  return gModule.StatusCodeRt->ReportStatusCode(Type, Value, 0, nullptr, nullptr);
}
