// Register primitives over VEKIO: ports, memory-mapped registers and PCI
// configuration space through ECAM.
#include "plugin/platform/Registers.h"

#include <tuple>

#include "tests/plugin/platform/PlatformFixture.h"

namespace {

using Registers = PlatformTest;

// The 32-bit read returns both power-management halves at once: status 0x1234 fills bits 0-15 and
// enable 0x0020 bits 16-31, giving 0x00201234. The byte at 0x801 is then the upper half of status,
// 0x12.
TEST_F(Registers, PortsReadAndWriteThroughVekio) {
  board.chipset().pm.status = 0x1234;
  board.chipset().pm.enable = 0x0020;
  EXPECT_EQ(PortRead32(0x800), 0x00201234u);
  EXPECT_EQ(PortRead8(0x801), 0x12);
  // CMOS is reached through an index/data pair, so the cell number must go to 0x70 before the
  // value goes to 0x71.
  PortWrite8(0x70, 0x0E);
  PortWrite8(0x71, 0xA5);
  EXPECT_EQ(board.chipset().cmos[0x0E], 0xA5);
}

TEST_F(Registers, PciConfigSpaceIsReachedAtTheEcamAddress) {
  // A data-fabric function with a read-only register at 0x10 and writable ones at 0x40-0x47.
  auto& config = board.chipset().pci.AddFunction(0x18, 3, 0x1022, 0x14E3, 0x060000);
  config.SetRaw(0x10, 0x12345678, 4);
  config.SetWritable(0x40, 4, 0xFFFFFFFF);
  config.SetWritable(0x44, 4, 0xFFFFFFFF);
  // Bus, device and function are shifted left by 20, 15 and 12 and the offset is added, so this
  // address is 0xE00C3010.
  EXPECT_EQ(PciConfigAddress(0, 0x18, 3, 0x10), 0xE0000000u + (0x18u << 15) + (3u << 12) + 0x10);
  // The largest value of every field gives the last byte of the 256 MiB window, which shows that
  // no field overlaps its neighbour.
  EXPECT_EQ(PciConfigAddress(0xFF, 0x1F, 7, 0xFFF), 0xE0000000u + 0x0FFFFFFFu);
  DWORD dword = 0;
  WORD word = 0;
  BYTE byte = 0;
  EXPECT_EQ(PciConfigRead32(0, 0x18, 3, 0x10, &dword), 0u);
  EXPECT_EQ(dword, 0x12345678u);
  // Configuration space is little-endian: 0x12345678 at 0x10 is stored as 78 56 34 12, so the word
  // at 0x12 is 0x1234 and the byte at 0x11 is 0x56.
  EXPECT_EQ(PciConfigRead16(0, 0x18, 3, 0x12, &word), 0u);
  EXPECT_EQ(word, 0x1234);
  EXPECT_EQ(PciConfigRead8(0, 0x18, 3, 0x11, &byte), 0u);
  EXPECT_EQ(byte, 0x56);

  // The byte and word writes land in the same dword at 0x40. Checking 0x40 after the write to 0x42
  // shows that a narrow write keeps its neighbours.
  EXPECT_EQ(PciConfigWrite8(0, 0x18, 3, 0x40, 0xAB), 0u);
  EXPECT_EQ(PciConfigWrite16(0, 0x18, 3, 0x42, 0xCDEF), 0u);
  EXPECT_EQ(PciConfigWrite32(0, 0x18, 3, 0x44, 0x01020304), 0u);
  EXPECT_EQ(config.Byte(0x40), 0xAB);
  EXPECT_EQ(config.Raw(0x42, 2), 0xCDEFu);
  EXPECT_EQ(config.Byte(0x44), 0x04);
  EXPECT_EQ(config.Byte(0x47), 0x01);
  // Each access mapped the page that holds the register.
  EXPECT_EQ(MapsAt(0xE0000000u + (0x18u << 15) + (3u << 12)), 6u);
}

TEST_F(Registers, AnUnmappablePageLeavesTheDestinationAlone) {
  // The refused range is the whole ECAM window, so it also covers the plain MMIO write to
  // 0xE0001000 below.
  sim::vekio::FailMappings(0xE0000000, 0x10000000);
  DWORD dword = 0xDEADBEEF;
  WORD word = 0xBEEF;
  BYTE byte = 0xEF;
  EXPECT_EQ(PciConfigRead32(0, 0, 0, 0, &dword), 0x80000002u);
  EXPECT_EQ(PciConfigRead16(0, 0, 0, 0, &word), 0x80000002u);
  EXPECT_EQ(PciConfigRead8(0, 0, 0, 0, &byte), 0x80000002u);
  EXPECT_EQ(PciConfigWrite32(0, 0, 0, 0, 1), 0x80000002u);
  EXPECT_EQ(MmioWrite8(0xE0001000, 1), 0x80000002u);
  EXPECT_EQ(dword, 0xDEADBEEFu);
  EXPECT_EQ(word, 0xBEEF);
  EXPECT_EQ(byte, 0xEF);
  // A failed access must not leave a mapping counted as live.
  EXPECT_EQ(sim::vekio::Counters().live_mappings, 0u);
}

TEST_F(Registers, MmioAccessesReadAndWriteTheChipsetBlock) {
  // The block starts at 0xFED80000, so index 0x374 answers at 0xFED80374.
  board.chipset().acpi_mmio[0x374] = 0x11;
  BYTE byte = 0;
  EXPECT_EQ(MmioRead8(0xFED80374, &byte), 0u);
  EXPECT_EQ(byte, 0x11);
  EXPECT_EQ(MmioWrite32(0xFED80100, 0xA1B2C3D4), 0u);
  DWORD dword = 0;
  EXPECT_EQ(MmioRead32(0xFED80100, &dword), 0u);
  EXPECT_EQ(dword, 0xA1B2C3D4u);
  // A word that runs over the end of its page is read whole.
  board.chipset().acpi_mmio[0xFFE] = 0x01;
  board.chipset().acpi_mmio[0xFFF] = 0x02;
  board.chipset().acpi_mmio[0x1000] = 0x03;
  board.chipset().acpi_mmio[0x1001] = 0x04;
  // Two bytes come from the page at 0xFED80000 and two from the page at 0xFED81000. Mapping only
  // the first page would lose 03 and 04.
  EXPECT_EQ(MmioRead32(0xFED80FFE, &dword), 0u);
  EXPECT_EQ(dword, 0x04030201u);
  EXPECT_EQ(sim::vekio::Counters().live_mappings, 0u);
}

// A write-to-trigger register: every write counts, whatever it holds.
class MessageRegister : public sim::MmioDevice {
 public:
  // Reads give 0, the same value as the last byte written in the test below. Code that read the
  // register first and skipped an unchanged write would lose that entry.
  uint64_t Read(uint64_t offset, unsigned size) override { return 0; }
  // The record is ordered offset, size, value, unlike the parameters, and the expected list must
  // follow that order.
  void Write(uint64_t offset, uint64_t value, unsigned size) override { writes.push_back({offset, size, value}); }
  std::vector<std::tuple<uint64_t, unsigned, uint64_t>> writes;
};

TEST_F(Registers, TheSameMessageWrittenTwiceReachesTheDeviceTwiceAtItsWidth) {
  MessageRegister device;
  board.machine().MapMmio(0xFEB10000, 0x1000, &device);
  // The device sees offsets from its own base, so 0xFEB10500 is logged as 0x500. Comparing the
  // whole list checks order, width and repetition together.
  EXPECT_EQ(MmioWrite32(0xFEB10500, 0x14), 0u);
  EXPECT_EQ(MmioWrite32(0xFEB10500, 0x14), 0u);
  EXPECT_EQ(MmioWrite16(0xFEB10502, 0x0001), 0u);
  EXPECT_EQ(MmioWrite8(0xFEB10503, 0x00), 0u);
  const std::vector<std::tuple<uint64_t, unsigned, uint64_t>> expected = {
      {0x500, 4, 0x14}, {0x500, 4, 0x14}, {0x502, 2, 0x0001}, {0x503, 1, 0x00}};
  EXPECT_EQ(device.writes, expected);
  EXPECT_EQ(sim::vekio::Counters().live_mappings, 0u);
}

}  // namespace
