// The variable service behind the firmware's mailbox handlers on the SMM
// board: Brevane's SMM variable protocol once Brevane runs, the board's
// in-memory store before that (or when it is not built).
#pragma once

#include "sim/oem/VariableStore.h"
#include "sim/smm/SmmCore.h"

namespace sim::oem {

class BrevaneVariables : public VariableStoreBackend {
 public:
  explicit BrevaneVariables(MemoryVariableStore& fallback) : fallback_(fallback) {}
  void Attach(smm::SmmCore* core) { core_ = core; }
  // True when Brevane's protocol is installed on the attached core.
  bool Served() const;

  std::optional<std::vector<uint8_t>> Get(const std::u16string& name, const VariableGuid& guid) override;
  bool Set(const std::u16string& name, const VariableGuid& guid, const std::vector<uint8_t>& data) override;

 private:
  
  MemoryVariableStore& fallback_;
  smm::SmmCore* core_ = nullptr;
};

}  // namespace sim::oem
