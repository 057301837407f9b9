// Stand-in for the board's setup-item provider: installs the provider's
// SMM configuration table entry and keeps the item values it is given.
// With write_protected set, SetItem answers EFI_WRITE_PROTECTED and keeps
// the old value.
#pragma once

#include <cstdint>
#include <map>

#include "firmware/variable_store/policies/SetupItemProvider.h"
#include "sim/smm/SmmCore.h"

namespace sim::oem {

class SetupItemProvider {
 public:
  explicit SetupItemProvider(smm::SmmCore& core);
  ~SetupItemProvider();
  SetupItemProvider(const SetupItemProvider&) = delete;
  SetupItemProvider& operator=(const SetupItemProvider&) = delete;

  std::map<uint64_t, uint8_t> items;  // item key -> value
  bool write_protected = false;
  unsigned get_calls = 0, set_calls = 0;

 private:
  static EFI_STATUS EFIAPI GetItem(UINT64 item, VOID* value, UINTN size);
  static EFI_STATUS EFIAPI SetItem(UINT64 item, CONST VOID* value, UINTN size);
  SETUP_ITEM_PROVIDER table_{GetItem, SetItem};
};

}  // namespace sim::oem
