#include "sim/devices/smbus/SmbusDevices.h"

namespace sim::devices {

namespace {
struct Default {
  uint8_t reg, value;
};
// Power-on offsets: every rail at its reference.
constexpr Default kDefaults[] = {
    {0x00, 0x5A},  // device identification
    {0x01, 0x00},  // 1.8 V standby / second rail offset
    {0x02, 0x00},  // Misc_ALW offset
    {0x03, 0x00},  // VDDIO / MC offset
};
}  // namespace

VoltageRegulator::VoltageRegulator() {
  for (const Default& d : kDefaults) registers_[d.reg] = d.value;
}

}  // namespace sim::devices
