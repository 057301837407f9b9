// Configuration-table and HOB lookups.
#include "firmware/runtime/ModuleRuntime.h"

namespace {

BOOLEAN SameGuid(CONST EFI_GUID* A, CONST EFI_GUID* B) { return CompareMem(A, B, sizeof(EFI_GUID)) == 0; }

}  // namespace

EFI_STATUS GetSystemConfigurationTable(CONST EFI_GUID* Guid, VOID** Table) {
  *Table = nullptr;
  const EFI_SYSTEM_TABLE* St = gModule.SystemTable;
  for (UINTN i = 0; St != nullptr && i < St->NumberOfTableEntries; ++i) {
    if (SameGuid(Guid, &St->ConfigurationTable[i].VendorGuid)) {
      *Table = St->ConfigurationTable[i].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

VOID* GetHobList(VOID) {
  if (gModule.HobList == nullptr) GetSystemConfigurationTable(&gEfiHobListGuid, &gModule.HobList);
  return gModule.HobList;
}

// HOB list: 8-byte generic headers (type, length, reserved), each HOB
// HobLength bytes long, ending with type 0xFFFF. A HOB shorter than its
// header ends the walk as the end of the list would, so a broken list cannot
// hold the walk in place.
EFI_STATUS GetNextGuidHob(CONST EFI_GUID* Guid, VOID** HobPointer) {
  if (HobPointer == nullptr) return EFI_INVALID_PARAMETER;
  auto* Hob = static_cast<UINT8*>(*HobPointer != nullptr ? *HobPointer : GetHobList());
  if (Hob == nullptr) return EFI_NOT_FOUND;
  for (;;) {
    const auto* Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(Hob);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER))
      return EFI_NOT_FOUND;
    Hob += Header->HobLength;
    const auto* Next = reinterpret_cast<const EFI_HOB_GUID_TYPE*>(Hob);
    if (Next->Header.HobType == EFI_HOB_TYPE_GUID_EXTENSION && Next->Header.HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
        SameGuid(&Next->Name, Guid)) {
      *HobPointer = Hob;
      return EFI_SUCCESS;
    }
  }
}

VOID* SmmConfigurationTableLookup(CONST EFI_GUID* Guid) {
  const EFI_SMM_SYSTEM_TABLE2* Smst = gModule.Smst;
  for (UINTN i = 0; Smst != nullptr && i < Smst->NumberOfTableEntries; ++i) {
    if (SameGuid(Guid, &Smst->SmmConfigurationTable[i].VendorGuid)) return Smst->SmmConfigurationTable[i].VendorTable;
  }
  return nullptr;
}
