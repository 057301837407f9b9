/*
 * Serves one-byte setup items through a function table installed as an SMM configuration table.
 * The table's functions are static and get no object, so they find the items and counters through
 * gCurrent, which the latest constructed instance claims.
 */
#include "sim/oem/SetupItemProvider.h"

#include <cstring>

namespace sim::oem {

namespace {
SetupItemProvider* gCurrent = nullptr;
const EFI_GUID kProviderGuid = SETUP_ITEM_PROVIDER_GUID;
}  // namespace

SetupItemProvider::SetupItemProvider(smm::SmmCore& core) {
  gCurrent = this;
  core.InstallSmmConfigurationTable(kProviderGuid, &table_);
}

SetupItemProvider::~SetupItemProvider() {
  // Another instance may have taken over since; its pointer must stay.
  if (gCurrent == this) gCurrent = nullptr;
}

EFI_STATUS EFIAPI SetupItemProvider::GetItem(UINT64 item, VOID* value, UINTN size) {
  if (gCurrent == nullptr || value == nullptr || size != 1) return EFI_INVALID_PARAMETER;
  ++gCurrent->get_calls;
  auto it = gCurrent->items.find(item);
  if (it == gCurrent->items.end()) return EFI_NOT_FOUND;
  *static_cast<uint8_t*>(value) = it->second;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetupItemProvider::SetItem(UINT64 item, CONST VOID* value, UINTN size) {
  if (gCurrent == nullptr || value == nullptr || size != 1) return EFI_INVALID_PARAMETER;
  // Counted before the protection check, so refused writes show up too.
  ++gCurrent->set_calls;
  if (gCurrent->write_protected) return EFI_WRITE_PROTECTED;
  gCurrent->items[item] = *static_cast<const uint8_t*>(value);
  return EFI_SUCCESS;
}

}  // namespace sim::oem
