// Range checks through the buffer-validation service and variable access through the runtime
// services table chosen at start.
#include "firmware/secure_flash/Ostrel.h"

// Answers TRUE only when the validation service is present and returns EFI_SUCCESS, so without it
// a range counts as neither outside nor inside SMRAM, and the variable calls likewise give
// EFI_NOT_READY when their service is missing.
BOOLEAN AddressRangeOutsideSmram(EFI_PHYSICAL_ADDRESS Address, UINT64 Length) {
  return gModule.BufferValidation != NULL && gModule.BufferValidation->IsOutsideSmram(Address, Length) == EFI_SUCCESS;
}

BOOLEAN RangeOutsideSmram(CONST VOID* Buffer, UINT64 Length) {
  return AddressRangeOutsideSmram(PointerToPhysical(Buffer), Length);
}

BOOLEAN RangeInsideSmram(CONST VOID* Buffer, UINT64 Length) {
  return gModule.BufferValidation != NULL &&
         gModule.BufferValidation->IsInsideSmram(PointerToPhysical(Buffer), Length) == EFI_SUCCESS;
}

// On return Size holds the variable's length. Size 0 with Data NULL gives EFI_BUFFER_TOO_SMALL for
// an existing variable, which ArmWakeUp uses as an existence test.
EFI_STATUS OstrelGetVariable(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINTN* Size, VOID* Data) {
  if (gModule.RuntimeServices == NULL || gModule.RuntimeServices->GetVariable == NULL) {
    return EFI_NOT_READY;
  }
  return gModule.RuntimeServices->GetVariable(Name, Guid, NULL, Size, Data);
}

// Size 0 deletes the variable, as the update records do before each write.
EFI_STATUS OstrelSetVariable(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINTN Size, CONST VOID* Data) {
  if (gModule.RuntimeServices == NULL || gModule.RuntimeServices->SetVariable == NULL) {
    return EFI_NOT_READY;
  }
  return gModule.RuntimeServices->SetVariable(Name, Guid,
                                              EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                                  EFI_VARIABLE_RUNTIME_ACCESS,
                                              Size, (VOID*)Data);
}
