// The firmware's "RAMB" mailbox handler: software SMI 0x90 reads one
// RAMB_REQUEST from the mailbox buffer and gets or sets a field of a UEFI
// variable through a VariableStoreBackend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/oem/BoardVariables.h"
#include "sim/oem/VariableStore.h"

namespace sim {
class Machine;
}

namespace sim::oem {

enum class RambOutcome {
  kServed,             // get: Data holds the field; set: the field is stored
  kMissingVariable,    // no such variable (get: Data 0; set: nothing stored)
  kOutOfRange,         // Offset + Size beyond the variable's data
  kBadSize,            // Size not 1, 2 or 4
  kBadName,            // empty, or no terminator within the 120 UTF-16 units
  kUnknownCommand,     // buffer left as it was
  kStoreRefused,       // the backend refused the set
  kBufferUnreachable,  // the buffer is not plain RAM outside SMRAM
};
const char* RambOutcomeName(RambOutcome outcome);

// One request as the handler saw it.
struct RambRequestRecord {
  uint32_t command = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t data_in = 0;   // Data as received
  uint32_t data_out = 0;  // Data as left in the buffer
  VariableGuid guid;
  std::u16string name;    // up to the terminator (empty when kBadName)
  RambOutcome outcome = RambOutcome::kServed;
};

class RambMailbox {
 public:
  static constexpr uint8_t kSmiCommand = 0x90;
  static constexpr uint32_t kGetCommand = 0x80000006;
  static constexpr uint32_t kSetCommand = 0x80000007;
  static constexpr size_t kRequestSize = 0x110;

  RambMailbox(Machine& machine, VariableStoreBackend& store, uint64_t buffer_address);

  // Whether the request block may be read: true when [pa, pa + length) is
  // ordinary memory outside SMRAM. The default asks the machine's range
  // check; on the SMM core the board points it at the buffer-validation
  // service, which the handler looks up like any module.
  using BufferCheck = std::function<bool(uint64_t pa, uint64_t length)>;
  void SetBufferCheck(BufferCheck check) { check_ = std::move(check); }

  // Serves the request in the buffer (the body of SMI 0x90).
  void HandleSmi();

  uint64_t BufferAddress() const { return buffer_; }
  const std::vector<RambRequestRecord>& Requests() const { return requests_; }
  void ClearRequests() { requests_.clear(); }

 private:
  RambOutcome Serve(RambRequestRecord& request);

  Machine& machine_;
  VariableStoreBackend& store_;
  uint64_t buffer_;
  BufferCheck check_;
  std::vector<RambRequestRecord> requests_;
};

}  // namespace sim::oem
