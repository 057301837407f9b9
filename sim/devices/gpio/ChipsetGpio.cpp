/*
 * Serves pin registers as byte-addressable memory. Stored bits and outside levels are kept apart,
 * and Visible merges them whenever a register is read or logged, so the level bit follows the
 * present output or input state.
 */
#include "sim/devices/gpio/ChipsetGpio.h"

namespace sim::devices {

ChipsetGpio::ChipsetGpio(Machine& machine) : registers_(kSize / 4, 0), outside_(kSize / 4, false) {
  machine.MapMmio(kBase, kSize, this);
}

uint32_t ChipsetGpio::Visible(size_t index) const {
  // A level bit written by the host is discarded here and recomputed.
  uint32_t value = registers_[index] & ~kInputLevel;
  const bool level = (value & kOutputEnable) ? (value & kOutputLevel) != 0 : outside_[index];
  return level ? value | kInputLevel : value;
}

uint64_t ChipsetGpio::Read(uint64_t offset, unsigned size) {
  uint64_t value = 0;
  // Bytes past the end of the block read as 0.
  for (unsigned i = 0; i < size && offset + i < kSize; ++i) {
    const uint64_t byte_offset = offset + i;
    const uint32_t reg = Visible(static_cast<size_t>(byte_offset / 4));
    value |= static_cast<uint64_t>((reg >> (8 * (byte_offset % 4))) & 0xFF) << (8 * i);
  }
  return value;
}

void ChipsetGpio::Write(uint64_t offset, uint64_t value, unsigned size) {
  // Logs one store per register touched, after its last byte is merged. Eight bytes at offset 4
  // log register 1 when the loop reaches register 2, and register 2 after the loop. SIZE_MAX means
  // no byte landed.
  size_t last = SIZE_MAX;
  for (unsigned i = 0; i < size && offset + i < kSize; ++i) {
    const uint64_t byte_offset = offset + i;
    const size_t index = static_cast<size_t>(byte_offset / 4);
    const unsigned shift = 8 * (byte_offset % 4);
    uint32_t& reg = registers_[index];
    reg = (reg & ~(0xFFu << shift)) | (static_cast<uint32_t>((value >> (8 * i)) & 0xFF) << shift);
    if (index != last && last != SIZE_MAX) stores_.push_back({kBase + 4 * last, Visible(last)});
    last = index;
  }
  if (last != SIZE_MAX) stores_.push_back({kBase + 4 * last, Visible(last)});
}

uint32_t ChipsetGpio::PinRegister(unsigned pin) const { return Visible(Index(PinAddress(pin))); }

// Sets the register without logging a store.
void ChipsetGpio::SetPinRegister(unsigned pin, uint32_t value) { registers_[Index(PinAddress(pin))] = value; }

void ChipsetGpio::SetInputLevel(unsigned pin, bool high) { outside_[Index(PinAddress(pin))] = high; }

}  // namespace sim::devices
