// What was done to a device model: every register access in order, with the
// device's own notion of the register space (EC bank, Super I/O logical
// device, hardware-monitor bank, ...). Tests assert on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim::devices {

struct RegisterAccess {
  enum Kind : uint8_t { kRead, kWrite };
  Kind kind;
  uint16_t space;  // meaning given by the device
  uint16_t reg;
  uint32_t value;
};

class RegisterRecord {
 public:
  void Read(uint16_t space, uint16_t reg, uint32_t value) { accesses_.push_back({RegisterAccess::kRead, space, reg, value}); }
  void Write(uint16_t space, uint16_t reg, uint32_t value) { accesses_.push_back({RegisterAccess::kWrite, space, reg, value}); }
  const std::vector<RegisterAccess>& All() const { return accesses_; }
  void Clear() { accesses_.clear(); }

  // Values written to one register of one space, in order.
  std::vector<uint32_t> Writes(uint16_t space, uint16_t reg) const {
    std::vector<uint32_t> out;
    for (const auto& a : accesses_)
      if (a.kind == RegisterAccess::kWrite && a.space == space && a.reg == reg) out.push_back(a.value);
    return out;
  }
  // Writes to any register of the space, in order.
  std::vector<RegisterAccess> WritesIn(uint16_t space) const {
    std::vector<RegisterAccess> out;
    for (const auto& a : accesses_)
      if (a.kind == RegisterAccess::kWrite && a.space == space) out.push_back(a);
    return out;
  }
  size_t WriteCount() const {
    size_t n = 0;
    for (const auto& a : accesses_) n += a.kind == RegisterAccess::kWrite;
    return n;
  }

 private:
  std::vector<RegisterAccess> accesses_;
};

}  // namespace sim::devices
