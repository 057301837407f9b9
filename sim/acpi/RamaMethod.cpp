/*
 * Finds the mailbox address by scanning the DSDT's bytes, then passes each request through that
 * buffer, where the contents after the SMI become the reply.
 */
#include "sim/acpi/RamaMethod.h"

#include <cstring>

#include "sim/machine/Machine.h"
#include "sim/machine/MemoryMap.h"

namespace sim::acpi {

RamaMethod::RamaMethod(Machine& machine, uint64_t dsdt) : machine_(machine), dsdt_(dsdt) { Refresh(); }

// DSDT: 36-byte header (length at 4), then AML. The object is
// NameOp 0x08, "RAMA", DWordPrefix 0x0C, 4 value bytes.
void RamaMethod::Refresh() {
  // Cleared first so that a failed lookup leaves the object not ready instead of keeping an old
  // address.
  address_ = 0;
  if (dsdt_ == 0) return;
  const uint32_t length = machine_.ReadPhys32(dsdt_ + 4);
  // Bounds the allocation and the scan when dsdt_ does not point at a plausible table.
  if (length < 36 || length > 0x100000) return;
  std::vector<uint8_t> table(length);
  machine_.ReadPhys(dsdt_, table.data(), length);
  // The whole object takes 10 bytes (1 + 4 + 1 + 4), so the value read stays inside the table.
  for (size_t i = 36; i + 10 <= length; ++i)
    if (table[i] == 0x08 && std::memcmp(&table[i + 1], "RAMA", 4) == 0 && table[i + 5] == 0x0C) {
      uint32_t value = 0;
      std::memcpy(&value, &table[i + 6], 4);
      address_ = value;
      return;
    }
}

std::vector<uint8_t> RamaMethod::Call(std::vector<uint8_t> request) {
  if (address_ == 0) return {};
  // Also cuts a longer request to 256 bytes.
  request.resize(kBufferSize, 0);
  machine_.WritePhys(address_, request.data(), kBufferSize);
  machine_.PortOut(layout::kSmiCommandPort, kSmiValue, 1);
  machine_.ReadPhys(address_, request.data(), kBufferSize);
  return request;
}

std::vector<uint8_t> RamaMethod::Call(uint32_t command, uint16_t parameter, const std::vector<uint8_t>& input,
                                      size_t input_at) {
  std::vector<uint8_t> request(kBufferSize, 0);
  std::memcpy(request.data(), &command, 4);
  std::memcpy(request.data() + 16, &parameter, 2);
  // Input that would run past the buffer is dropped.
  for (size_t i = 0; i < input.size() && input_at + i < kBufferSize; ++i) request[input_at + i] = input[i];
  return Call(std::move(request));
}

}  // namespace sim::acpi
