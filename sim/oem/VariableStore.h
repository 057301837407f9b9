// The variable service the firmware's mailbox handlers read and write
// through. MemoryVariableStore keeps variables in memory; the firmware's
// own variable service can stand behind the same interface.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/oem/BoardVariables.h"

namespace sim::oem {

class VariableStoreBackend {
 public:
  virtual ~VariableStoreBackend() = default;
  // The variable's data, or nothing when it does not exist.
  virtual std::optional<std::vector<uint8_t>> Get(const std::u16string& name, const VariableGuid& guid) = 0;
  // Creates or replaces the variable; false when the store refuses.
  virtual bool Set(const std::u16string& name, const VariableGuid& guid, const std::vector<uint8_t>& data) = 0;
};

class MemoryVariableStore : public VariableStoreBackend {
 public:
  std::optional<std::vector<uint8_t>> Get(const std::u16string& name, const VariableGuid& guid) override;
  bool Set(const std::u16string& name, const VariableGuid& guid, const std::vector<uint8_t>& data) override;
  bool Erase(const std::u16string& name, const VariableGuid& guid);
  size_t Count() const { return variables_.size(); }
  const std::map<std::pair<VariableGuid, std::u16string>, std::vector<uint8_t>>& All() const { return variables_; }
  unsigned SetCount() const { return set_count_; }  // successful Set calls

 private:
  std::map<std::pair<VariableGuid, std::u16string>, std::vector<uint8_t>> variables_;
  unsigned set_count_ = 0;
};

}  // namespace sim::oem
