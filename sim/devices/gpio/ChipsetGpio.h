// The chipset's GPIO pin registers: one 32-bit register per pin at
// 0xFED81500 + 4 x pin for pins below 256 and 0xFED81200 + 4 x pin for pins
// 256 and above (the two ranges meet: pin 64 and pin 256 share a register).
// Bit 16 reads the pad level (the driven level when the output is enabled,
// otherwise the outside level set with SetInputLevel); bit 22 is the output
// level, bit 23 the output enable; the other bits are stored as written.
// Byte and word accesses reach the bytes of a register.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/machine/Machine.h"

namespace sim::devices {

class ChipsetGpio : public MmioDevice {
 public:
  static constexpr uint64_t kBase = 0xFED81500;
  static constexpr uint64_t kSize = 0x500;
  static constexpr uint32_t kInputLevel = 1u << 16;
  static constexpr uint32_t kOutputLevel = 1u << 22;
  static constexpr uint32_t kOutputEnable = 1u << 23;

  explicit ChipsetGpio(Machine& machine);
  uint64_t Read(uint64_t offset, unsigned size) override;
  void Write(uint64_t offset, uint64_t value, unsigned size) override;

  static uint64_t PinAddress(unsigned pin) { return pin < 256 ? 0xFED81500 + 4ull * pin : 0xFED81200 + 4ull * pin; }
  uint32_t PinRegister(unsigned pin) const;
  void SetPinRegister(unsigned pin, uint32_t value);
  void SetInputLevel(unsigned pin, bool high);
  bool PinIsOutput(unsigned pin) const { return PinRegister(pin) & kOutputEnable; }

  struct Store {
    uint64_t address;
    uint32_t value;  // the register after the store
  };
  // Every store that reached a register, in order.
  const std::vector<Store>& Stores() const { return stores_; }
  void ClearRecord() { stores_.clear(); }

 private:
  size_t Index(uint64_t address) const { return static_cast<size_t>((address - kBase) / 4); }
  uint32_t Visible(size_t index) const;

  std::vector<uint32_t> registers_;
  std::vector<bool> outside_;
  std::vector<Store> stores_;
};

}  // namespace sim::devices
