/*
 * Checks the simulated machine's core through the accesses firmware or a driver would make:
 * physical memory, I/O ports, ECAM reads, MSRs and CPUID. Each test builds its own Machine, so no
 * state carries over. Time is virtual and moves here only when a test advances the clock or pauses
 * the processor, which lets timer results be compared with computed values.
 */
#include <gtest/gtest.h>

#include "sim/machine/ChipsetDevices.h"
#include "sim/machine/Machine.h"

namespace sim {
namespace {

TEST(Machine, RamIsZeroedAndSharedBetweenAccessPaths) {
  Machine machine;
  EXPECT_EQ(machine.ReadPhys32(0x1000), 0u);
  machine.WritePhys32(0x1000, 0xA5A5F00Du);
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(machine.RamPointer(0x1000, 4)), 0xA5A5F00Du);
  // Four bytes starting two before the end would run past RAM, so no pointer is returned.
  EXPECT_EQ(machine.RamPointer(machine.RamSize() - 2, 4), nullptr);
}

TEST(Machine, SoftwareSmiReachesSinkWithRegistersAndIsLogged) {
  Machine machine;
  std::vector<std::pair<uint8_t, uint32_t>> seen;
  machine.SetSmiSink([&](uint8_t command) {
    seen.push_back({command, machine.Processor().Registers().ebx});
    // The sink runs once, yet both port writes are logged, hence one entry in seen and two events.
    machine.PortOut(0xB2, 0x55, 1);  // an SMI raised from inside SMM does not nest
  });
  machine.Processor().Registers().ebx = 0x12345678;
  machine.PortOut(0xB2, 0x90, 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, 0x90);
  EXPECT_EQ(seen[0].second, 0x12345678u);
  EXPECT_EQ(machine.Events(IoEvent::kPortOut, 0xB2).size(), 2u);
}

TEST(Machine, CmosBanks) {
  Machine machine;
  auto& cmos = machine.Chip().cmos;
  // 0x80 | 0x49 is 0xC9, which this port pair reduces to 0x49. The pair at 0x72 uses all eight
  // bits, so there 0xC9 is a separate byte, while 0x49 is the same byte through either pair.
  machine.PortOut(0x70, 0x80 | 0x49, 1);  // NMI-mask bit is not part of the index
  machine.PortOut(0x71, 0x5A, 1);
  EXPECT_EQ(cmos.Byte(0x49), 0x5A);
  machine.PortOut(0x72, 0xC9, 1);
  machine.PortOut(0x73, 0x3C, 1);
  EXPECT_EQ(cmos.Byte(0xC9), 0x3C);
  EXPECT_EQ(cmos.Byte(0x49), 0x5A);
  machine.PortOut(0x72, 0x49, 1);
  EXPECT_EQ(machine.PortIn(0x73, 1), 0x5Au);
}

TEST(Machine, AcpiPmEventBlockAndTimer) {
  Machine machine;
  auto& pm = machine.Chip().pm;
  pm.enable = AcpiPm::kGblEn;
  pm.status = 0x0001;
  EXPECT_EQ(machine.PortIn(0x800, 4), 0x00200001u);  // STS | EN << 16: GBL_EN is bit 21
  machine.PortOut(0x802, 0x21, 1);
  EXPECT_EQ(pm.enable, 0x21);
  const uint32_t t0 = machine.PortIn(0x808, 4);
  machine.Clock().AdvanceMs(1);
  const uint32_t t1 = machine.PortIn(0x808, 4);
  // The timer runs at 3.579545 MHz, about 3579.5 ticks per millisecond. The 24-bit mask keeps the
  // difference right if the counter wraps.
  EXPECT_NEAR(static_cast<double>((t1 - t0) & 0xFFFFFF), 3579.5, 1.0);
}

TEST(Machine, PciEcamAbsentFunctionsReadAllOnes) {
  Machine machine;
  machine.Chip().pci.AddFunction(0x14, 3, 0x1022, 0x790B, 0x0C0500);
  // Evaluates to 0xE00A3000. Adding 1 << 12 below moves on to function 4, which was not added.
  const uint64_t base = 0xE0000000ull + (0ull << 20) + (0x14ull << 15) + (3ull << 12);
  EXPECT_EQ(machine.MmioRead(base, 2), 0x1022u);
  EXPECT_EQ(machine.MmioRead(base + (1ull << 12), 4), 0xFFFFFFFFu);
}

TEST(Machine, TscAndPauseRunOnVirtualClock) {
  Machine machine;
  Cpu& cpu = machine.Processor();
  EXPECT_EQ(cpu.ReadTsc(), 0u);
  machine.Clock().AdvanceMs(1000);
  EXPECT_EQ(cpu.ReadTsc(), cpu.TscHz());
  // Pausing itself advances the virtual clock, by kPauseNs.
  cpu.Pause();
  EXPECT_EQ(machine.Clock().Nanoseconds(), 1000000000ull + Cpu::kPauseNs);
}

TEST(Machine, MsrsArePerProcessorAndCpuidNamesTheCurrentOne) {
  Machine machine;
  Cpu& cpu = machine.Processor();
  // WriteMsr acts on the current processor, and CPUID leaf 1 reports its ID in EBX bits 31:24.
  cpu.SetCurrent(3);
  cpu.WriteMsr(0xC0010293, 0x1234);
  EXPECT_EQ(cpu.ReadMsrOn(3, 0xC0010293), 0x1234u);
  EXPECT_EQ(cpu.ReadMsrOn(0, 0xC0010293), 0u);
  EXPECT_EQ(cpu.Cpuid(1, 0).ebx >> 24, 3u);
  // The mask keeps the family fields and the extended model, dropping base model and stepping.
  // Family is 0x0F + 0x0A = 0x19.
  EXPECT_EQ(cpu.Cpuid(0x80000001, 0).eax & 0x0FFF0F00u, 0x00A60F00u);
}

TEST(Machine, ResetControlRequestsReset) {
  Machine machine;
  int resets = 0;
  machine.on_reset = [&](uint8_t value) { resets += value == 0x06; };
  // 0x02 lacks bit 2, the one that triggers the reset; 0x06 adds it.
  machine.PortOut(0xCF9, 0x02, 1);
  EXPECT_EQ(machine.ResetCount(), 0u);
  machine.PortOut(0xCF9, 0x06, 1);
  EXPECT_EQ(resets, 1);
}

}  // namespace
}  // namespace sim
