/*
 * Serves SMBus transfers from a 256-byte register array and logs each byte moved in a record.
 */
#include "sim/devices/smbus/SmbusDevices.h"

namespace sim::devices {

void SmbusRegisterDevice::Write(uint8_t command, const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    // The cast wraps the register number, so a transfer starting at 0xFF continues at 0x00.
    const uint8_t reg = static_cast<uint8_t>(command + i);
    registers_[reg] = data[i];
    record_.Write(0, reg, data[i]);
  }
  if (length == 0) record_.Write(0, command, command);  // send byte
}

void SmbusRegisterDevice::Read(uint8_t command, uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const uint8_t reg = static_cast<uint8_t>(command + i);
    data[i] = registers_[reg];
    record_.Read(0, reg, data[i]);
  }
}

uint8_t SmbusRegisterDevice::BlockRead(uint8_t command, uint8_t* data) {
  // Caps the copy only; a length of 40 fills 32 bytes.
  const size_t stored = block_length_ > 32 ? 32 : block_length_;
  Read(command, data, stored);
  return block_length_;
}

}  // namespace sim::devices
