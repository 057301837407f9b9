// The chipset pieces every board has: CMOS RAM, the ACPI PM registers,
// PCI configuration space (ECAM and 0xCF8/0xCFC), and the chipset's ACPI
// MMIO block.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "sim/machine/Machine.h"
#include "sim/machine/Pci.h"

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
// A 32-bit read at the event block returns PM1_STS | PM1_EN << 16. PM1_STS
// bits are set by the hardware and firmware side (`status |= bits`) and
// cleared by software writing 1 to them (a write of 0 changes nothing).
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

// A byte-addressed register file (the chipset ACPI MMIO block and
// similar); every write is also in the machine's I/O log. Bits marked
// write-one-to-clear are status bits: the hardware/firmware side sets them
// (operator[]), a software write of 1 clears them, a write of 0 leaves them.
class RegisterFile : public MmioDevice {
 public:
  explicit RegisterFile(uint64_t size) : bytes_(size, 0), w1c_(size, 0) {}
  uint64_t Read(uint64_t offset, unsigned size) override;
  void Write(uint64_t offset, uint64_t value, unsigned size) override;
  uint8_t& operator[](uint64_t offset) { return bytes_[offset]; }
  void SetWriteOneToClear(uint64_t offset, uint8_t mask) { w1c_.at(offset) = mask; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> w1c_;
};

// The chipset ACPI MMIO block's status byte at 0x374: bit 7 is the OS's
// signal to the firmware after releasing a global lock the firmware waits
// for; set by the firmware side, cleared by a write of 1.
constexpr uint64_t kChipsetSignalOffset = 0x374;
constexpr uint8_t kChipsetSignalBits = 0x80;

// The standard chipset of the board; Machine creates one (Machine::Chip()).
struct Chipset {
  explicit Chipset(Machine& machine);
  Cmos& cmos;
  AcpiPm& pm;
  pci::Bus& pci;  // ECAM at 0xE0000000 and the ports 0xCF8/0xCFC (sim/machine/Pci.h)
  RegisterFile& acpi_mmio;  // 0xFED80000
};

}  // namespace sim
