// Devices on the board's SMBus segments, as the host controllers see them.
// Addresses are in the 8-bit form with bit 0 clear (0x26, 0x90...).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/devices/RegisterRecord.h"

namespace sim::devices {

class SmbusTarget {
 public:
  virtual ~SmbusTarget() = default;
  // Send byte (length 0: only the command byte), write byte, word or block.
  virtual void Write(uint8_t command, const uint8_t* data, size_t length) = 0;
  // Receive byte (command unused), read byte or word.
  virtual void Read(uint8_t command, uint8_t* data, size_t length) = 0;
  // Block read: fills up to 32 bytes and returns the device's count.
  virtual uint8_t BlockRead(uint8_t command, uint8_t* data) = 0;
};

// A device that is a file of 256 byte registers, the command byte being the
// register number; multi-byte transfers run over consecutive registers. The
// record has one entry per byte (space 0).
class SmbusRegisterDevice : public SmbusTarget {
 public:
  void Write(uint8_t command, const uint8_t* data, size_t length) override;
  void Read(uint8_t command, uint8_t* data, size_t length) override;
  uint8_t BlockRead(uint8_t command, uint8_t* data) override;

  uint8_t Register(uint8_t reg) const { return registers_[reg]; }
  void SetRegister(uint8_t reg, uint8_t value) { registers_[reg] = value; }
  // Byte count a block read reports (the data are the registers from the command on).
  void SetBlockLength(uint8_t length) { block_length_ = length; }
  const RegisterRecord& Record() const { return record_; }
  RegisterRecord& Record() { return record_; }

 protected:
  std::array<uint8_t, 256> registers_{};
  uint8_t block_length_ = 8;
  RegisterRecord record_;
};

// The voltage regulator at 0x26: registers 1-3 hold rail offsets
// (bit 7 set = below the reference, bits 0-6 the steps).
class VoltageRegulator : public SmbusRegisterDevice {
 public:
  static constexpr uint8_t kAddress = 0x26;
  VoltageRegulator();
};

// A DDR5 module's power-management IC (0x90, 0x92, 0x94, 0x96): output
// settings in registers 0x1C-0x2B; register 0x29 reads non-zero on a
// present, configured PMIC.
class Ddr5Pmic : public SmbusRegisterDevice {
 public:
  static constexpr uint8_t kFirstAddress = 0x90;
  static constexpr unsigned kModules = 4;
  Ddr5Pmic();
};

}  // namespace sim::devices
