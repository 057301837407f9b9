#include "sim/devices/smbus/SmbusDevices.h"

namespace sim::devices {

namespace {
struct Default {
  uint8_t reg, value;
};
// A module at its JEDEC defaults: VDD and VDDQ 1.1 V, VPP 1.8 V, switching
// frequency and current settings at their middle values.
constexpr Default kDefaults[] = {
    {0x1C, 0x50}, {0x1E, 0x50}, {0x1F, 0x50},  // current capability
    {0x21, 0x78}, {0x25, 0x78},                // VDD, VDDQ: (1100 - 800) / 5 << 1
    {0x27, 0x78},                              // VPP: (1800 - 1500) / 5 << 1
    {0x29, 0x10}, {0x2A, 0x11},                // switching frequencies
    {0x2B, 0x42},                              // SPD hub LDO and VDDIO settings
};
}  // namespace

Ddr5Pmic::Ddr5Pmic() {
  for (const Default& d : kDefaults) registers_[d.reg] = d.value;
}

}  // namespace sim::devices
