// The ACPI side of the "RAMA" mailbox, as the platform's control methods
// drive it: the buffer is the one whose address the DSDT object "RAMA"
// holds; a request is written into its 256 bytes, software SMI 0xDA is
// raised through the SMI command port, and the 256 bytes are read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {
class Machine;
}

namespace sim::acpi {

class RamaMethod {
 public:
  static constexpr uint8_t kSmiValue = 0xDA;
  static constexpr size_t kBufferSize = 256;

  // Reads Name (RAMA, DWord) from the DSDT at `dsdt` (0 when absent).
  RamaMethod(Machine& machine, uint64_t dsdt);
  uint64_t Address() const { return address_; }
  bool Ready() const { return address_ != 0; }
  // Looks the name up again (the service patches it at its start-up).
  void Refresh();

  // One request: the 256 bytes as given (shorter is zero-filled), then the
  // SMI; the buffer's 256 bytes afterwards. Empty when "RAMA" is not set.
  std::vector<uint8_t> Call(std::vector<uint8_t> request);
  // Command at 0, Parameter at 16, `input` at `input_at` (18 by default).
  std::vector<uint8_t> Call(uint32_t command, uint16_t parameter, const std::vector<uint8_t>& input = {},
                            size_t input_at = 18);

 private:
  Machine& machine_;
  uint64_t dsdt_;
  uint64_t address_ = 0;
};

}  // namespace sim::acpi
