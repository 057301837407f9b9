/*
 * Models two port interfaces with separate storage: an index/data pair that reaches banked
 * registers, and a flat window of readings. Host accesses through the data port are recorded with
 * the bank in force, and window reads go to their own list. The setters fill the window directly
 * and leave no record.
 */
#include "sim/devices/hwm/HardwareMonitor.h"

namespace sim::devices {

HardwareMonitor::HardwareMonitor(Machine& machine) {
  machine.MapPorts(kIndexPort, 2, this);
  machine.MapPorts(kWindowBase, 0x100, this);
  window_.fill(0);
}

uint8_t HardwareMonitor::Register(uint8_t bank, uint8_t reg) const {
  if (reg == kBankSelect) return bank_select_;
  return banks_[bank & 0x0F][reg];
}

void HardwareMonitor::SetRegister(uint8_t bank, uint8_t reg, uint8_t value) {
  if (reg == kBankSelect) {
    // The full byte is kept and reads back as written, though only its low nibble selects a bank.
    bank_select_ = value;
    return;
  }
  banks_[bank & 0x0F][reg] = value;
}

void HardwareMonitor::SetFanRpm(uint8_t high_reg, uint16_t rpm) {
  window_[high_reg] = static_cast<uint8_t>(rpm >> 8);
  window_[static_cast<uint8_t>(high_reg + 1)] = static_cast<uint8_t>(rpm);
}

bool HardwareMonitor::WideInput(uint8_t reg) {
  switch (reg) {
    case 0x02: case 0x03: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x10:
      return true;
    default:
      return false;
  }
}

void HardwareMonitor::SetInputMillivolts(uint8_t reg, unsigned millivolts) {
  const unsigned lsb = WideInput(reg) ? 16 : 8;
  // Rounds to the nearest count: 3300 mV on a wide input gives 3308 / 16 = 206. Counts above 255
  // saturate instead of wrapping.
  const unsigned count = (millivolts + lsb / 2) / lsb;
  window_[reg] = static_cast<uint8_t>(count > 0xFF ? 0xFF : count);
}

uint32_t HardwareMonitor::In(uint16_t port, unsigned) {
  if (port >= kWindowBase && port < kWindowBase + 0x100) {
    const uint8_t reg = static_cast<uint8_t>(port - kWindowBase);
    window_reads_.push_back(reg);
    return window_[reg];
  }
  if (port == kIndexPort) return index_;
  const uint8_t value = Register(Bank(), index_);
  record_.Read(Bank(), index_, value);
  return value;
}

void HardwareMonitor::Out(uint16_t port, uint32_t value, unsigned) {
  const uint8_t byte = static_cast<uint8_t>(value);
  if (port == kIndexPort) {
    index_ = byte;
    return;
  }
  if (port != kDataPort) return;  // the window is read only
  // Recorded first, since writing 0x4E changes what Bank() returns.
  record_.Write(Bank(), index_, byte);
  SetRegister(Bank(), index_, byte);
}

}  // namespace sim::devices
