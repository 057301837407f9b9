// The chipset pieces every board has: CMOS RAM, the ACPI PM registers,
// PCI configuration space through ECAM, and the chipset's ACPI MMIO block.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "sim/machine/Machine.h"

namespace sim {

// CMOS RAM: 256 bytes. Port 0x70/0x71 reach bytes 0x00-0x7F (bit 7 of the
// index is the NMI mask and is not part of the address); 0x72/0x73 reach the
// full 0x00-0xFF with the index as written.
class Cmos : public PortDevice {
 public:
  uint32_t In(uint16_t port, unsigned size) override;
  void Out(uint16_t port, uint32_t value, unsigned size) override;
  uint8_t& operator[](uint8_t index) { return bytes_[index]; }
  uint8_t Byte(uint8_t index) const { return bytes_[index]; }

 private:
  std::array<uint8_t, 256> bytes_{};
  uint8_t index_low_ = 0;   // selected through 0x70
  uint8_t index_high_ = 0;  // selected through 0x72
};

// ACPI PM1a event block (PM1_STS, PM1_EN), PM1a control and the PM timer.
// A 32-bit read at the event block returns PM1_STS | PM1_EN << 16.
class AcpiPm : public PortDevice {
 public:
  explicit AcpiPm(VirtualClock& clock) : clock_(clock) {}
  uint32_t In(uint16_t port, unsigned size) override;
  void Out(uint16_t port, uint32_t value, unsigned size) override;

  static constexpr uint16_t kGblSts = 1u << 5;  // PM1_STS
  static constexpr uint16_t kGblEn = 1u << 5;   // PM1_EN
  uint16_t status = 0;
  uint16_t enable = 0;
  uint16_t control = 0;
  static constexpr uint64_t kTimerHz = 3579545;

 private:
  uint8_t ByteAt(unsigned offset) const;
  void SetByteAt(unsigned offset, uint8_t value);
  VirtualClock& clock_;
};

// PCI configuration space through ECAM: 4 KiB per function; functions that
// do not exist read as all ones.
class PciEcam : public MmioDevice {
 public:
  using ConfigSpace = std::array<uint8_t, 4096>;
  // Creates (or returns) the configuration space of a function.
  ConfigSpace& Function(uint8_t bus, uint8_t device, uint8_t function);
  bool Exists(uint8_t bus, uint8_t device, uint8_t function) const;
  uint64_t Read(uint64_t offset, unsigned size) override;
  void Write(uint64_t offset, uint64_t value, unsigned size) override;

 private:
  std::map<uint32_t, ConfigSpace> functions_;
};

// A plain byte-addressed register file (the chipset ACPI MMIO block and
// similar); every write is also in the machine's I/O log.
class RegisterFile : public MmioDevice {
 public:
  explicit RegisterFile(uint64_t size) : bytes_(size, 0) {}
  uint64_t Read(uint64_t offset, unsigned size) override;
  void Write(uint64_t offset, uint64_t value, unsigned size) override;
  uint8_t& operator[](uint64_t offset) { return bytes_[offset]; }

 private:
  std::vector<uint8_t> bytes_;
};

// The standard chipset of the board; Machine creates one (Machine::Chip()).
struct Chipset {
  explicit Chipset(Machine& machine);
  Cmos& cmos;
  AcpiPm& pm;
  PciEcam& pci;
  RegisterFile& acpi_mmio;  // 0xFED80000
};

}  // namespace sim
