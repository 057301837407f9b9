// SetupNameTable's own entry routine, run by ModuleEntry after library
// initialisation: bind the SMM services, then publish the question table of
// "Setup" through the setup item name table protocol on a new handle.
#include "firmware/runtime/ModuleRuntime.h"
#include "firmware/setup_names/SetupItemTable.h"

namespace {

EFI_STATUS EFIAPI GetSetupItemTable(UINT8 Index, UINT16* Count, CONST SETUP_ITEM_ENTRY** Table) {
  if (Index != 0) return EFI_SUCCESS;  // no other table: the caller's values stay
  if (Count == nullptr || Table == nullptr) return EFI_INVALID_PARAMETER;
  *Count = SETUP_ITEM_COUNT;
  *Table = SetupItemTable();
  return EFI_SUCCESS;
}

SETUP_ITEM_TABLE_PROTOCOL gSetupItemTableProtocol = {GetSetupItemTable};

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  // A failure to bind the SMM services is the entry status.
  const EFI_STATUS Status = InitSmmServices(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;
  if (!gModule.InSmm || gModule.Smst == nullptr) return EFI_UNSUPPORTED;  // an SMM protocol needs SMM
  EFI_HANDLE Handle = nullptr;
  return gModule.Smst->SmmInstallProtocolInterface(&Handle, &gSetupItemTableProtocolGuid, EFI_NATIVE_INTERFACE,
                                                   &gSetupItemTableProtocol);
}
