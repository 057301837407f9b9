// The Super I/O chip's configuration space at index 0x2E / data 0x2F.
//
// Writing 0x87 twice to the index port enters configuration mode and 0xAA
// leaves it; outside it the chip ignores index writes and its data port reads
// 0xFF. Register 0x07 selects the logical device (LDN). Registers 0x00-0x2F
// are global; 0x30-0xFF belong to the selected logical device. The model
// carries logical devices 0x07, 0x08, 0x09 (GPIO groups) and 0x0D (fan
// low-speed switches) and stores any other as plain registers.
//
// GPIO groups: each group has an enable bit in register 0x30 of its LDN, a
// direction register (bit set = input) and a data register. Reading a data
// register gives the level the host drives on output pins and the level of
// the outside world (SetInputLevel) on input pins.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "sim/devices/RegisterRecord.h"
#include "sim/machine/Machine.h"

namespace sim::devices {

class SuperIo : public PortDevice {
 public:
  static constexpr uint16_t kIndexPort = 0x2E;
  static constexpr uint16_t kDataPort = 0x2F;
  static constexpr uint8_t kEnterKey = 0x87;
  static constexpr uint8_t kExitKey = 0xAA;
  static constexpr uint8_t kLdnSelect = 0x07;
  static constexpr uint8_t kGlobalSpace = 0xFF;  // record space of registers 0x00-0x2F

  struct GpioGroup {
    uint8_t identifier;
    uint8_t ldn;
    uint8_t enable_bit;  // in register 0x30 of the LDN
    uint8_t direction;   // bit set = input
    uint8_t data;
  };
  static constexpr unsigned kGpioGroups = 10;
  static const GpioGroup kGpio[kGpioGroups];

  explicit SuperIo(Machine& machine);
  uint32_t In(uint16_t port, unsigned size) override;
  void Out(uint16_t port, uint32_t value, unsigned size) override;

  uint8_t Register(uint8_t ldn, uint8_t reg);
  void SetRegister(uint8_t ldn, uint8_t reg, uint8_t value);
  bool InConfigMode() const { return config_mode_; }
  unsigned ConfigEntries() const { return entries_; }

  // Pin p is group p / 10, bit p % 10.
  void SetInputLevel(unsigned pin, bool high);
  bool PinIsInput(unsigned pin);
  bool PinEnabled(unsigned pin);
  // The level on the pin: the driven one for outputs, the outside one for inputs.
  bool PinLevel(unsigned pin);

  // Accesses through the data port: space = the LDN then selected
  // (kGlobalSpace for registers below 0x30).
  const RegisterRecord& Record() const { return record_; }
  RegisterRecord& Record() { return record_; }

 private:
  const GpioGroup* DataGroup(uint8_t ldn, uint8_t reg) const;
  std::array<uint8_t, 256>& Ldn(uint8_t ldn);
  uint8_t& Plain(uint8_t ldn, uint8_t reg);

  std::array<uint8_t, 0x30> global_{};
  std::map<uint8_t, std::array<uint8_t, 256>> ldns_;
  std::array<uint8_t, kGpioGroups> inputs_{};  // outside levels per group
  uint8_t index_ = 0;
  bool config_mode_ = false;
  bool key_seen_ = false;
  unsigned entries_ = 0;
  RegisterRecord record_;
};

}  // namespace sim::devices
