/*
 * Emulates an index/data port pair in front of a banked register file with GPIO pins. Index writes
 * pass through a key sequence first; once open, they pick a register, and data accesses go to
 * global storage or to the bank chosen by register 0x07. GPIO data registers are computed on
 * reading from the stored byte, the direction byte and the outside levels. Data port accesses are
 * recorded, while direct calls to Register and SetRegister are not.
 */
#include "sim/devices/sio/SuperIo.h"

namespace sim::devices {

//  group: identifier, LDN, enable bit, direction, data
const SuperIo::GpioGroup SuperIo::kGpio[kGpioGroups] = {
    {0xE9, 0x08, 0x02, 0xE0, 0xE1}, {0xE0, 0x08, 0x80, 0xF0, 0xF1}, {0xE1, 0x09, 0x01, 0xE0, 0xE1},
    {0xE2, 0x09, 0x02, 0xE4, 0xE5}, {0xE3, 0x09, 0x04, 0xF0, 0xF1}, {0xE4, 0x09, 0x08, 0xF4, 0xF5},
    {0xE5, 0x07, 0x01, 0xF4, 0xF5}, {0xE6, 0x07, 0x02, 0xE0, 0xE1}, {0xE7, 0x07, 0x04, 0xE4, 0xE5},
    {0xEA, 0x07, 0x08, 0xE8, 0xE9},
};

namespace {
constexpr uint8_t kEnableRegister = 0x30;
constexpr uint8_t kFirstDeviceRegister = 0x30;
}  // namespace

SuperIo::SuperIo(Machine& machine) {
  machine.MapPorts(kIndexPort, 2, this);
  global_[0x20] = 0xD7;  // chip ID, high and low
  global_[0x21] = 0x31;
}

// Creates the bank zeroed on first use, even for a read. Map nodes do not move, so returned
// references survive later insertions.
std::array<uint8_t, 256>& SuperIo::Ldn(uint8_t ldn) {
  auto [it, inserted] = ldns_.try_emplace(ldn);
  if (inserted) it->second.fill(0);
  return it->second;
}

uint8_t& SuperIo::Plain(uint8_t ldn, uint8_t reg) {
  if (reg < kFirstDeviceRegister) return global_[reg];
  return Ldn(ldn)[reg];
}

// The LDN must match too, as 0xE1 is a data register in three of them. The result points into
// kGpio, which lets Register derive the group's index from it.
const SuperIo::GpioGroup* SuperIo::DataGroup(uint8_t ldn, uint8_t reg) const {
  for (const GpioGroup& g : kGpio)
    if (g.ldn == ldn && g.data == reg) return &g;
  return nullptr;
}

uint8_t SuperIo::Register(uint8_t ldn, uint8_t reg) {
  if (reg == kLdnSelect) return global_[kLdnSelect];
  if (const GpioGroup* g = DataGroup(ldn, reg)) {
    const uint8_t inputs = Ldn(ldn)[g->direction];
    const uint8_t outside = inputs_[static_cast<size_t>(g - kGpio)];
    // With 0x0F stored, direction 0xF0 and outside levels 0xA5, the result is 0x0F | 0xA0 = 0xAF.
    return static_cast<uint8_t>((Ldn(ldn)[reg] & ~inputs) | (outside & inputs));
  }
  return Plain(ldn, reg);
}

// Bits written for input pins are stored as well and show once the pin becomes an output.
void SuperIo::SetRegister(uint8_t ldn, uint8_t reg, uint8_t value) { Plain(ldn, reg) = value; }

void SuperIo::SetInputLevel(unsigned pin, bool high) {
  const unsigned group = pin / 10, bit = pin % 10;
  // Pin 53 is bit 3 of table row 5. Numbers ending in 8 or 9, or past the last group, are ignored.
  if (group >= kGpioGroups || bit > 7) return;
  if (high)
    inputs_[group] |= static_cast<uint8_t>(1u << bit);
  else
    inputs_[group] &= static_cast<uint8_t>(~(1u << bit));
}

bool SuperIo::PinIsInput(unsigned pin) {
  const GpioGroup& g = kGpio[(pin / 10) % kGpioGroups];
  return (Ldn(g.ldn)[g.direction] >> (pin % 10)) & 1;
}

bool SuperIo::PinEnabled(unsigned pin) {
  const GpioGroup& g = kGpio[(pin / 10) % kGpioGroups];
  return (Ldn(g.ldn)[kEnableRegister] & g.enable_bit) != 0;
}

bool SuperIo::PinLevel(unsigned pin) {
  const GpioGroup& g = kGpio[(pin / 10) % kGpioGroups];
  return (Register(g.ldn, g.data) >> (pin % 10)) & 1;
}

uint32_t SuperIo::In(uint16_t port, unsigned) {
  if (!config_mode_) return 0xFF;
  if (port == kIndexPort) return index_;
  const uint8_t ldn = global_[kLdnSelect];
  const uint8_t value = Register(ldn, index_);
  record_.Read(index_ < kFirstDeviceRegister ? kGlobalSpace : ldn, index_, value);
  return value;
}

void SuperIo::Out(uint16_t port, uint32_t value, unsigned) {
  const uint8_t byte = static_cast<uint8_t>(value);
  if (port == kIndexPort) {
    if (!config_mode_) {
      // Two keys in a row open the configuration space.
      if (byte == kEnterKey && key_seen_) {
        config_mode_ = true;
        ++entries_;
        key_seen_ = false;
      } else {
        key_seen_ = byte == kEnterKey;
      }
      return;
    }
    // The exit key is tested before the index is stored, so 0xAA cannot be selected as a register.
    // The index and LDN survive leaving the mode.
    if (byte == kExitKey) {
      config_mode_ = false;
      return;
    }
    index_ = byte;
    return;
  }
  if (!config_mode_) return;
  const uint8_t ldn = global_[kLdnSelect];
  record_.Write(index_ < kFirstDeviceRegister ? kGlobalSpace : ldn, index_, byte);
  SetRegister(ldn, index_, byte);
}

}  // namespace sim::devices
