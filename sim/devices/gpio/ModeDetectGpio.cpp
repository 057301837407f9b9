#include "sim/devices/gpio/ModeDetectGpio.h"

namespace sim::devices {

uint64_t ModeDetectGpio::Read(uint64_t offset, unsigned size) {
  // Byte view of the two words; everything past them reads 0.
  uint64_t value = 0;
  for (unsigned i = 0; i < size; ++i) {
    const uint64_t at = offset + i;
    const uint32_t word = at < 4 ? unavailable_ : at < 8 ? levels_ : 0;
    value |= static_cast<uint64_t>((word >> (8 * (at % 4))) & 0xFF) << (8 * i);
  }
  return value;
}

}  // namespace sim::devices
