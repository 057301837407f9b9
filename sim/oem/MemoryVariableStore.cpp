/*
 * Variables live in one ordered map keyed by GUID, then name, so equal names under two GUIDs stay
 * apart. Get returns a copy: edits to it count only after Set.
 */
#include "sim/oem/VariableStore.h"

namespace sim::oem {

std::optional<std::vector<uint8_t>> MemoryVariableStore::Get(const std::u16string& name, const VariableGuid& guid) {
  auto it = variables_.find({guid, name});
  if (it == variables_.end()) return std::nullopt;
  return it->second;
}

bool MemoryVariableStore::Set(const std::u16string& name, const VariableGuid& guid, const std::vector<uint8_t>& data) {
  variables_[{guid, name}] = data;
  ++set_count_;
  return true;
}

bool MemoryVariableStore::Erase(const std::u16string& name, const VariableGuid& guid) {
  return variables_.erase({guid, name}) != 0;
}

}  // namespace sim::oem
