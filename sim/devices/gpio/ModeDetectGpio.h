// The GPIO block at 0xFEC40000 through which the fan headers' PWM/DC mode
// pins are read: the word at +0 has a bit set for each pin that is not
// available, the word at +4 holds the pins' levels (set = PWM). Both are
// read only; the board sets them.
#pragma once

#include <cstdint>

#include "sim/machine/Machine.h"

namespace sim::devices {

class ModeDetectGpio : public MmioDevice {
 public:
  static constexpr uint64_t kBase = 0xFEC40000;
  static constexpr uint64_t kSize = 0x1000;

  explicit ModeDetectGpio(Machine& machine) { machine.MapMmio(kBase, kSize, this); }
  uint64_t Read(uint64_t offset, unsigned size) override;
  void Write(uint64_t, uint64_t, unsigned) override { ++ignored_writes_; }

  void SetUnavailable(unsigned pin, bool unavailable) { Set(unavailable_, pin, unavailable); }
  void SetLevel(unsigned pin, bool pwm) { Set(levels_, pin, pwm); }
  unsigned IgnoredWrites() const { return ignored_writes_; }

 private:
  static void Set(uint32_t& word, unsigned pin, bool on) {
    if (on)
      word |= 1u << pin;
    else
      word &= ~(1u << pin);
  }
  uint32_t unavailable_ = 0;
  uint32_t levels_ = 0;
  unsigned ignored_writes_ = 0;
};

}  // namespace sim::devices
