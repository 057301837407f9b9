/*
 * Emulates the chipset's register-level devices: indexed CMOS RAM, the ACPI PM block with its
 * timer, and a byte-addressed register file. The PM block and the register file split wider
 * accesses into bytes, so status bits that clear on a written 1 behave the same at each access
 * width. The Chipset constructor creates the devices in the machine and maps their ports and MMIO
 * windows, after which guest accesses reach the handlers here.
 */
#include "sim/machine/ChipsetDevices.h"

#include <cstring>

namespace sim {

// --- CMOS ---------------------------------------------------------------------

uint32_t Cmos::In(uint16_t port, unsigned) {
  switch (port) {
    case 0x71: return bytes_[index_low_];
    case 0x73: return bytes_[index_high_];
    case 0x70: return index_low_;
    default: return index_high_;
  }
}

void Cmos::Out(uint16_t port, uint32_t value, unsigned) {
  const uint8_t byte = static_cast<uint8_t>(value);
  switch (port) {
    case 0x70: index_low_ = byte & 0x7F; break;  // bit 7: NMI mask, not address
    case 0x71: bytes_[index_low_] = byte; break;
    case 0x72: index_high_ = byte; break;
    case 0x73: bytes_[index_high_] = byte; break;
  }
}

// --- ACPI PM ------------------------------------------------------------------
// Event block at 0x800: PM1_STS (bytes 0-1), PM1_EN (bytes 2-3); control at
// 0x804; PM timer at 0x808 (24-bit counter at 3.579545 MHz).

uint8_t AcpiPm::ByteAt(unsigned offset) const {
  switch (offset) {
    case 0: return static_cast<uint8_t>(status);
    case 1: return static_cast<uint8_t>(status >> 8);
    case 2: return static_cast<uint8_t>(enable);
    case 3: return static_cast<uint8_t>(enable >> 8);
    case 4: return static_cast<uint8_t>(control);
    case 5: return static_cast<uint8_t>(control >> 8);
  }
  if (offset >= 8 && offset < 12) {
    const uint64_t ns = clock_.Nanoseconds();
    // Whole seconds and the remainder are scaled separately because ns * kTimerHz would overflow
    // 64 bits after about 86 minutes. At 1.5 s this gives 3579545 + 1789772 = 5369317 ticks.
    const uint64_t ticks = (ns / 1000000000u) * kTimerHz + (ns % 1000000000u) * kTimerHz / 1000000000u;
    // The 24-bit count wraps about every 4.69 s, and the fourth timer byte reads as 0.
    const uint32_t timer = static_cast<uint32_t>(ticks) & 0x00FFFFFFu;
    return static_cast<uint8_t>(timer >> ((offset - 8) * 8));
  }
  return 0xFF;
}

void AcpiPm::SetByteAt(unsigned offset, uint8_t value) {
  auto set_low = [](uint16_t& reg, uint8_t v) { reg = static_cast<uint16_t>((reg & 0xFF00) | v); };
  auto set_high = [](uint16_t& reg, uint8_t v) { reg = static_cast<uint16_t>((reg & 0x00FF) | (v << 8)); };
  switch (offset) {
    case 0: status = static_cast<uint16_t>(status & ~value); break;  // write one to clear
    // The shift leaves the low byte of the mask zero, so PM1_STS bits 0-7 survive a write to this
    // byte.
    case 1: status = static_cast<uint16_t>(status & ~(value << 8)); break;
    case 2: set_low(enable, value); break;
    case 3: set_high(enable, value); break;
    case 4: set_low(control, value); break;
    case 5: set_high(control, value); break;
  }
}

uint32_t AcpiPm::In(uint16_t port, unsigned size) {
  const unsigned offset = port - layout::kPm1aEventBlock;
  uint32_t value = 0;
  for (unsigned i = 0; i < size; ++i) value |= static_cast<uint32_t>(ByteAt(offset + i)) << (8 * i);
  return value;
}

void AcpiPm::Out(uint16_t port, uint32_t value, unsigned size) {
  const unsigned offset = port - layout::kPm1aEventBlock;
  // Bytes at offsets 6 and up match no case in SetByteAt and are dropped, which keeps the timer
  // read-only.
  for (unsigned i = 0; i < size; ++i) SetByteAt(offset + i, static_cast<uint8_t>(value >> (8 * i)));
}

// --- Register file ----------------------------------------------------------------

uint64_t RegisterFile::Read(uint64_t offset, unsigned size) {
  // An access that runs past the end is refused whole and reads as all ones; Write drops it
  // likewise.
  if (offset + size > bytes_.size()) return ~0ull;
  uint64_t value = 0;
  std::memcpy(&value, bytes_.data() + offset, size);
  return value;
}

void RegisterFile::Write(uint64_t offset, uint64_t value, unsigned size) {
  if (offset + size > bytes_.size()) return;
  for (unsigned i = 0; i < size; ++i) {
    const uint8_t byte = static_cast<uint8_t>(value >> (8 * i)), w1c = w1c_[offset + i];
    uint8_t& cell = bytes_[offset + i];
    // With cell 0x81 and mask 0x80, writing 0x80 gives 0x00, while writing 0x01 keeps the status
    // bit and gives 0x81.
    cell = static_cast<uint8_t>((cell & w1c & ~byte) | (byte & ~w1c));
  }
}

// --- Chipset ------------------------------------------------------------------------

Chipset::Chipset(Machine& machine)
    : cmos(machine.Add<Cmos>()),
      pm(machine.Add<AcpiPm>(machine.Clock())),
      pci(machine.Add<pci::Bus>(machine)),
      acpi_mmio(machine.Add<RegisterFile>(layout::kChipsetAcpiMmioSize)) {
  machine.MapPorts(0x70, 4, &cmos);
  machine.MapPorts(layout::kPm1aEventBlock, 12, &pm);
  machine.MapMmio(layout::kPciEcamBase, layout::kPciEcamSize, &pci);
  auto& config_ports = machine.Add<pci::ConfigPorts>(pci);
  machine.MapPorts(pci::kConfigAddressPort, 1, &config_ports);
  machine.MapPorts(pci::kConfigDataPort, 4, &config_ports);
  // Without this mask a guest write of 1 would set the signal bit instead of acknowledging it.
  acpi_mmio.SetWriteOneToClear(kChipsetSignalOffset, kChipsetSignalBits);
  machine.MapMmio(layout::kChipsetAcpiMmioBase, layout::kChipsetAcpiMmioSize, &acpi_mmio);
}

}  // namespace sim
