// PCI functions through ECAM and the configuration ports: register masks,
// BAR sizing and placement, decode gated by the command register, bridges
// with secondary buses, and register hooks such as the host bridge's pair.
#include <gtest/gtest.h>

#include "sim/machine/ChipsetDevices.h"
#include "sim/machine/Machine.h"
#include "sim/machine/Pci.h"

namespace sim {
namespace {

uint64_t Ecam(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset) {
  return layout::kPciEcamBase + (uint64_t{bus} << 20) + (uint64_t{device} << 15) + (uint64_t{function} << 12) + offset;
}

uint32_t CfAddress(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset) {
  return 0x80000000u | (uint32_t{offset & 0xF00u} << 16) | (uint32_t{bus} << 16) | (uint32_t{device} << 11) |
         (uint32_t{function} << 8) | (offset & 0xFCu);
}

struct PciFixture : ::testing::Test {
  Machine machine;
  pci::Bus& bus = machine.Chip().pci;
  uint32_t PortRead(uint8_t b, uint8_t d, uint8_t f, uint16_t offset, unsigned size) {
    machine.PortOut(pci::kConfigAddressPort, CfAddress(b, d, f, offset), 4);
    return machine.PortIn(static_cast<uint16_t>(pci::kConfigDataPort + (offset & 3)), size);
  }
  void PortWrite(uint8_t b, uint8_t d, uint8_t f, uint16_t offset, uint32_t value, unsigned size) {
    machine.PortOut(pci::kConfigAddressPort, CfAddress(b, d, f, offset), 4);
    machine.PortOut(static_cast<uint16_t>(pci::kConfigDataPort + (offset & 3)), value, size);
  }
};

TEST_F(PciFixture, EcamAndConfigPortsReachTheSameRegisters) {
  pci::Function& fn = bus.AddFunction(0x14, 3, 0x1022, 0x790E, 0x060100);
  fn.SetWritable(0x40, 4, 0xFFFFFFFF);
  fn.SetWritable(0x140, 4, 0xFFFFFFFF);
  fn.SetRaw(0x100, 0xCAFEF00D, 4);
  struct Case {
    uint8_t bus, device, function;
    uint16_t offset;
    unsigned size;
  } cases[] = {
      {0, 0, 0, 0x00, 4},    // host bridge IDs
      {0, 0x14, 3, 0x00, 2}, {0, 0x14, 3, 0x02, 2}, {0, 0x14, 3, 0x09, 1}, {0, 0x14, 3, 0x08, 4},
      {0, 0x14, 3, 0x100, 4},  // extended space through bits 27:24 of 0xCF8
      {0, 0x14, 3, 0x103, 1},
      {0, 0x14, 4, 0x00, 4},   // absent function: all ones
      {7, 0, 0, 0x00, 2},      // absent bus
  };
  for (const auto& c : cases)
    EXPECT_EQ(PortRead(c.bus, c.device, c.function, c.offset, c.size),
              machine.MmioRead(Ecam(c.bus, c.device, c.function, c.offset), c.size))
        << int(c.device) << "." << int(c.function) << " +" << std::hex << c.offset;
  EXPECT_EQ(machine.MmioRead(Ecam(0, 0, 0, 0), 4), 0x14D81022u);
  EXPECT_EQ(PortRead(0, 0x14, 3, 0x100, 4), 0xCAFEF00Du);
  // A write through one path reads back through the other.
  PortWrite(0, 0x14, 3, 0x41, 0xAB, 1);
  EXPECT_EQ(machine.MmioRead(Ecam(0, 0x14, 3, 0x40), 4), 0x0000AB00u);
  machine.MmioWrite(Ecam(0, 0x14, 3, 0x140), 0x11223344, 4);
  EXPECT_EQ(PortRead(0, 0x14, 3, 0x142, 2), 0x1122u);
  // Without the enable bit the data port reads all ones and writes go nowhere.
  machine.PortOut(pci::kConfigAddressPort, CfAddress(0, 0x14, 3, 0x40) & 0x7FFFFFFF, 4);
  EXPECT_EQ(machine.PortIn(pci::kConfigDataPort, 4), 0xFFFFFFFFu);
  machine.PortOut(pci::kConfigDataPort, 0, 4);
  EXPECT_EQ(fn.Raw(0x40, 4), 0x0000AB00u);
  // 0xCF9 stays the reset register.
  machine.PortOut(0xCF9, 0x06, 1);
  EXPECT_EQ(machine.ResetCount(), 1u);
}

TEST_F(PciFixture, ReadOnlyAndWriteOneToClearBits) {
  pci::Function& fn = bus.AddFunction(0x08, 1, 0x1022, 0x1234, 0x0C0330);
  machine.MmioWrite(Ecam(0, 8, 1, pci::kVendorId), 0xFFFFFFFF, 4);  // IDs are read-only
  EXPECT_EQ(machine.MmioRead(Ecam(0, 8, 1, 0), 4), 0x12341022u);
  machine.MmioWrite(Ecam(0, 8, 1, pci::kClassCode), 0, 1);
  EXPECT_EQ(machine.MmioRead(Ecam(0, 8, 1, 0x08), 4), 0x0C033000u);
  // Command: only the defined bits stick.
  machine.MmioWrite(Ecam(0, 8, 1, pci::kCommand), 0xFFFF, 2);
  EXPECT_EQ(fn.Command(), 0x0547);
  // Status: the device sets error bits, software clears them by writing 1.
  fn.SetRaw(pci::kStatus, 0x8010 | 0x2000, 2);  // detected parity, master abort, capabilities list
  machine.MmioWrite(Ecam(0, 8, 1, pci::kStatus), 0x0000, 2);
  EXPECT_EQ(machine.MmioRead(Ecam(0, 8, 1, pci::kStatus), 2), 0xA010u);
  machine.MmioWrite(Ecam(0, 8, 1, pci::kStatus), 0x8010, 2);
  EXPECT_EQ(machine.MmioRead(Ecam(0, 8, 1, pci::kStatus), 2), 0x2010u);  // bit 4 is not W1C
}

// A 4 KiB register block behind BAR0 of a function.
struct Registers : MmioDevice {
  uint32_t value = 0x5A5A0000;
  uint64_t Read(uint64_t offset, unsigned) override { return value + offset; }
  void Write(uint64_t, uint64_t v, unsigned) override { value = static_cast<uint32_t>(v); }
};

struct IoRegisters : PortDevice {
  uint32_t In(uint16_t port, unsigned) override { return 0xAB00u | (port & 0xFF); }
  void Out(uint16_t, uint32_t, unsigned) override {}
};

TEST_F(PciFixture, BarsAreSizedPlacedAndMovedAndDecodeOnlyWhenEnabled) {
  Registers regs, regs64;
  IoRegisters ports;
  pci::Function& fn = bus.AddFunction(0x10, 0, 0x1022, 0x15E0, 0x0C0310);
  fn.SetMemoryBar(0, 0x1000, &regs);
  fn.SetMemoryBar(2, 0x4000, &regs64, true, true);
  fn.SetIoBar(4, 0x20, &ports);
  const uint64_t bar0 = Ecam(0, 0x10, 0, pci::kBar0);
  struct Sizing {
    uint16_t reg;
    uint32_t reads;
  } sizing[] = {
      {0x10, 0xFFFFF000},  // 4 KiB, 32-bit, non-prefetchable
      {0x18, 0xFFFFC00C},  // 16 KiB, 64-bit, prefetchable
      {0x1C, 0xFFFFFFFF},  // its high half
      {0x20, 0x0000FFE1},  // 32 ports
      {0x14, 0x00000000},  // no BAR: read-only zero
  };
  for (const auto& s : sizing) {
    machine.MmioWrite(Ecam(0, 0x10, 0, s.reg), 0xFFFFFFFF, 4);
    EXPECT_EQ(machine.MmioRead(Ecam(0, 0x10, 0, s.reg), 4), s.reads) << std::hex << s.reg;
  }
  machine.MmioWrite(bar0, 0xC0001000, 4);
  machine.MmioWrite(Ecam(0, 0x10, 0, 0x18), 0xC0010000, 4);
  machine.MmioWrite(Ecam(0, 0x10, 0, 0x1C), 0x00000001, 4);  // above 4 GiB
  machine.MmioWrite(Ecam(0, 0x10, 0, 0x20), 0xE000, 4);
  EXPECT_EQ(fn.BarAddress(2), 0x1C0010000ull);
  // Placed but not enabled: nothing decodes.
  EXPECT_FALSE(fn.BarDecodes(0));
  EXPECT_EQ(machine.MmioRead(0xC0001008, 4), 0xFFFFFFFFu);
  machine.MmioWrite(Ecam(0, 0x10, 0, pci::kCommand), pci::kCommandMemory, 2);
  EXPECT_EQ(machine.MmioRead(0xC0001008, 4), 0x5A5A0008u);
  EXPECT_EQ(machine.MmioRead(0x1C0010010ull, 4), 0x5A5A0010u);
  EXPECT_EQ(machine.PortIn(0xE004, 2), 0xFFFFu);  // I/O space still off
  EXPECT_EQ(machine.FindMemoryRange(0xC0001000).kind, layout::MemoryKind::kMmio);
  // Moving the BAR moves the registers.
  machine.MmioWrite(bar0, 0xC0005000, 4);
  EXPECT_EQ(machine.MmioRead(0xC0001008, 4), 0xFFFFFFFFu);
  EXPECT_EQ(machine.MmioRead(0xC0005008, 4), 0x5A5A0008u);
  machine.MmioWrite(0xC0005000, 0x1234, 4);
  EXPECT_EQ(regs.value, 0x1234u);
  uint64_t at = 0;
  ASSERT_TRUE(fn.BarDecodes(0, &at));
  EXPECT_EQ(at, 0xC0005000u);
  // I/O space on: the port BAR answers; command off: nothing does.
  machine.MmioWrite(Ecam(0, 0x10, 0, pci::kCommand), pci::kCommandMemory | pci::kCommandIo, 2);
  EXPECT_EQ(machine.PortIn(0xE004, 2), 0xAB04u);
  machine.MmioWrite(Ecam(0, 0x10, 0, pci::kCommand), 0, 2);
  EXPECT_EQ(machine.MmioRead(0xC0005008, 4), 0xFFFFFFFFu);
  EXPECT_EQ(machine.PortIn(0xE004, 2), 0xFFFFu);
  EXPECT_EQ(machine.FindMemoryRange(0xC0005000).kind, layout::MemoryKind::kNone);
}

TEST_F(PciFixture, BridgesRouteToSecondaryBusesAndForwardTheirWindows) {
  auto& root_port = machine.Add<pci::Bridge>(0x1022, 0x14DB);
  auto& switch_port = machine.Add<pci::Bridge>(0x1022, 0x43F4);
  Registers regs;
  auto& sensor = machine.Add<pci::Function>(0x1022, 0x7901, 0x118000);
  sensor.SetMemoryBar(0, 0x1000, &regs);
  switch_port.Attach(0, 0, sensor);    // on the switch port's secondary bus
  root_port.Attach(0, 0, switch_port); // on the root port's secondary bus
  bus.Attach(0x01, 0x01, root_port);
  EXPECT_EQ(machine.MmioRead(Ecam(0, 1, 1, pci::kHeaderType), 1), 0x01u);
  // No bus numbers yet: nothing behind the root port answers.
  EXPECT_EQ(machine.MmioRead(Ecam(1, 0, 0, 0), 4), 0xFFFFFFFFu);
  machine.MmioWrite(Ecam(0, 1, 1, pci::kPrimaryBus), 0x020100, 4);  // primary 0, secondary 1, subordinate 2
  EXPECT_EQ(machine.MmioRead(Ecam(1, 0, 0, 0), 4), 0x43F41022u);
  EXPECT_EQ(machine.MmioRead(Ecam(2, 0, 0, 0), 4), 0xFFFFFFFFu);  // the switch port has no numbers yet
  machine.MmioWrite(Ecam(1, 0, 0, pci::kPrimaryBus), 0x020201, 4);
  EXPECT_EQ(machine.MmioRead(Ecam(2, 0, 0, 0), 4), 0x79011022u);
  EXPECT_EQ(PortRead(2, 0, 0, 0, 4), 0x79011022u);
  EXPECT_EQ(machine.MmioRead(Ecam(3, 0, 0, 0), 4), 0xFFFFFFFFu);  // past the subordinate bus
  // The sensor's BAR decodes only inside both bridges' memory windows with
  // memory space on all the way down.
  machine.MmioWrite(Ecam(2, 0, 0, pci::kBar0), 0xD0100000, 4);
  machine.MmioWrite(Ecam(2, 0, 0, pci::kCommand), pci::kCommandMemory, 2);
  EXPECT_EQ(machine.MmioRead(0xD0100000, 4), 0xFFFFFFFFu);
  for (uint8_t b : {0, 1}) {
    const uint8_t device = b == 0 ? 1 : 0, function = b == 0 ? 1 : 0;
    machine.MmioWrite(Ecam(b, device, function, pci::kMemoryBase), 0xD010D000, 4);  // 0xD0000000-0xD01FFFFF
    machine.MmioWrite(Ecam(b, device, function, pci::kCommand), pci::kCommandMemory, 2);
  }
  EXPECT_EQ(machine.MmioRead(0xD0100004, 4), 0x5A5A0004u);
  machine.MmioWrite(Ecam(1, 0, 0, pci::kMemoryBase), 0xD030D020, 4);  // the window moves off the BAR
  EXPECT_EQ(machine.MmioRead(0xD0100004, 4), 0xFFFFFFFFu);
}

// Registers with behaviour of their own answer a range of config offsets,
// through both access paths (the host bridge's SMU index/data pair).
TEST_F(PciFixture, RegisterHooksAnswerThroughBothPaths) {
  RegisterFile pair(8);
  bus.HostBridge().AttachRegisters(0xB8, 8, &pair);
  PortWrite(0, 0, 0, 0xB8, 0x03B10528, 4);
  EXPECT_EQ(pair.Read(0, 4), 0x03B10528u);
  machine.MmioWrite(Ecam(0, 0, 0, 0xBC), 0x77, 4);
  EXPECT_EQ(PortRead(0, 0, 0, 0xBC, 4), 0x77u);
  EXPECT_EQ(machine.MmioRead(0xE00000B8, 4), 0x03B10528u);
}

}  // namespace
}  // namespace sim
