// The Super I/O's hardware monitor.
//
// Banked registers at index 0x295 / data 0x296: sixteen banks of 256
// registers; register 0x4E (the same in every bank) selects the bank with
// its low nibble. The fan-control blocks live here (per fan header bank:
// register 0x00 and 0x1D/0x1E bits 0-4 temperature-source codes, 0x1F bit 0
// weighted mode).
//
// The reading window at ports 0x0A00-0x0AFF: one byte per register, read
// only. Temperatures are signed degrees Celsius (0xC1-0xC7: no sensor), fan
// speeds are RPM as two bytes (high at the register, low at the next), and
// voltages are ADC counts of 8 mV (16 mV on the wide inputs 0x02, 0x03,
// 0x07-0x0B and 0x10) behind each rail's divider.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/devices/RegisterRecord.h"
#include "sim/machine/Machine.h"

namespace sim::devices {

class HardwareMonitor : public PortDevice {
 public:
  static constexpr uint16_t kIndexPort = 0x295;
  static constexpr uint16_t kDataPort = 0x296;
  static constexpr uint8_t kBankSelect = 0x4E;
  static constexpr uint16_t kWindowBase = 0x0A00;
  static constexpr uint8_t kNoSensor = 0xC1;

  explicit HardwareMonitor(Machine& machine);
  uint32_t In(uint16_t port, unsigned size) override;
  void Out(uint16_t port, uint32_t value, unsigned size) override;

  uint8_t Register(uint8_t bank, uint8_t reg) const;
  void SetRegister(uint8_t bank, uint8_t reg, uint8_t value);
  uint8_t Bank() const { return bank_select_ & 0x0F; }

  uint8_t Window(uint8_t reg) const { return window_[reg]; }
  void SetWindow(uint8_t reg, uint8_t value) { window_[reg] = value; }
  void SetTemperature(uint8_t reg, int8_t celsius) { window_[reg] = static_cast<uint8_t>(celsius); }
  void SetFanRpm(uint8_t high_reg, uint16_t rpm);
  // ADC count for a voltage at the input pin (before the rail's divider).
  static bool WideInput(uint8_t reg);
  void SetInputMillivolts(uint8_t reg, unsigned millivolts);

  // Index/data accesses: space = the bank selected at the time.
  const RegisterRecord& Record() const { return record_; }
  RegisterRecord& Record() { return record_; }
  // Window reads, register numbers in order.
  const std::vector<uint8_t>& WindowReads() const { return window_reads_; }
  void ClearRecord() {
    record_.Clear();
    window_reads_.clear();
  }

 private:
  std::array<std::array<uint8_t, 256>, 16> banks_{};
  std::array<uint8_t, 256> window_{};
  uint8_t bank_select_ = 0;
  uint8_t index_ = 0;
  RegisterRecord record_;
  std::vector<uint8_t> window_reads_;
};

}  // namespace sim::devices
