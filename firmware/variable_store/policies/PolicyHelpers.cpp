/*
 * Matches a variable by GUID and name, and reads one through the variable services into a fixed
 * buffer, with every read error reduced to FALSE.
 */
#include "firmware/variable_store/policies/Policies.h"

BOOLEAN PolicyIs(CONST CHAR16* Name, CONST EFI_GUID* Guid, CONST CHAR16* Expected, CONST EFI_GUID* ExpectedGuid) {
  return Name != nullptr && Guid != nullptr && VarSameGuid(Guid, ExpectedGuid) && StrCmp(Name, Expected) == 0;
}

BOOLEAN PolicyRead(CONST CHAR16* Name, CONST EFI_GUID* Guid, VOID* Buffer, UINTN Capacity, UINTN* Size,
                   UINT32* Attributes) {
  // Goes in as the capacity and comes back as the actual size.
  UINTN Got = Capacity;
  if (EFI_ERROR(VarGetVariable(Name, Guid, Attributes, &Got, Buffer))) return FALSE;
  if (Size != nullptr) *Size = Got;
  return TRUE;
}
