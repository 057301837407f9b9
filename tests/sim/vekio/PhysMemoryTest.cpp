// MapPhysToLin / UnmapPhysicalMemory / AllocatePhysMemory on the board.
#include <gtest/gtest.h>

#include <cstring>

#include "os/include/Vekio.h"
#include "sim/board/Board.h"
#include "sim/vekio/VekioSim.h"

namespace {

using sim::IoEvent;
namespace layout = sim::layout;

class PhysMemoryTest : public ::testing::Test {
 protected:
  sim::Board board;
  sim::Machine& machine = board.machine();
};

TEST_F(PhysMemoryTest, RamMappingSharesBytesWithMachineRam) {
  HANDLE handle = nullptr;
  PBYTE linear = MapPhysToLin(0x00100000, 0x2000, &handle);
  ASSERT_NE(linear, nullptr);
  ASSERT_NE(handle, nullptr);
  linear[0x1234] = 0x5A;
  EXPECT_EQ(machine.ReadPhys32(0x00101234) & 0xFF, 0x5Au);
  machine.WritePhys32(0x00100010, 0xCAFEF00D);
  uint32_t seen;
  std::memcpy(&seen, linear + 0x10, 4);
  EXPECT_EQ(seen, 0xCAFEF00Du);
  EXPECT_EQ(sim::vekio::Counters().live_mappings, 1u);
  EXPECT_TRUE(UnmapPhysicalMemory(handle, linear));
  EXPECT_EQ(sim::vekio::Counters().live_mappings, 0u);
  EXPECT_EQ(sim::vekio::Counters().maps_made, 1u);
}

TEST_F(PhysMemoryTest, RefusedRanges) {
  sim::vekio::FailMappings(0x00300000, 0x1000);
  const uint64_t smram = machine.SmramBase(), smram_end = smram + machine.SmramSize();
  const struct {
    uint64_t address;
    uint32_t length;
    const char* what;
  } cases[] = {
      {smram + 0x1000, 0x100, "inside SMRAM"},
      {smram - 0x10, 0x20, "straddles the start of SMRAM"},
      {smram_end - 1, 2, "straddles the end of SMRAM"},
      {0x40000000, 0x1000, "unclaimed"},
      {machine.RamSize() - 0x10, 0x20, "runs past the end of RAM"},
      {layout::kChipsetAcpiMmioBase + layout::kChipsetAcpiMmioSize - 0x10, 0x20, "runs off an MMIO region"},
      {0x00100000, 0, "empty"},
      {0x002FFFF0, 0x20, "overlaps a range set to fail"},
  };
  unsigned refused = 0;
  for (const auto& c : cases) {
    HANDLE handle = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(MapPhysToLin(static_cast<VEKIO_PHYS>(c.address), c.length, &handle), nullptr) << c.what;
    EXPECT_EQ(handle, nullptr) << c.what;
    EXPECT_EQ(sim::vekio::Counters().maps_refused, ++refused) << c.what;
  }
  EXPECT_EQ(sim::vekio::Counters().live_mappings, 0u);
  ASSERT_EQ(sim::vekio::MapLog().size(), std::size(cases));
  EXPECT_FALSE(sim::vekio::MapLog()[0].mapped);

  sim::vekio::ClearMappingFailures();
  HANDLE handle;
  PBYTE linear = MapPhysToLin(0x00300000, 0x1000, &handle);
  EXPECT_NE(linear, nullptr);
  UnmapPhysicalMemory(handle, linear);
}

TEST_F(PhysMemoryTest, MmioShadowFilledAtMapAndChangedBytesAppliedAtUnmap) {
  auto& regs = board.chipset().acpi_mmio;
  regs[0x374] = 0x11;
  regs[0x100] = 0x01;
  HANDLE handle;
  PBYTE page = MapPhysToLin(static_cast<VEKIO_PHYS>(layout::kChipsetAcpiMmioBase), 0x1000, &handle);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page[0x374], 0x11);
  EXPECT_EQ(page[0x100], 0x01);

  machine.ClearIoLog();
  page[0x374] |= 0x80;                                   // one byte
  const uint32_t dword = 0xA1B2C3D4;                     // a whole aligned dword
  std::memcpy(page + 0x100, &dword, 4);
  page[0x202] = 0x12;                                    // an aligned word
  page[0x203] = 0x34;
  page[0x301] = 0x77;                                    // two bytes of a dword,
  page[0x302] = 0x88;                                    // not an aligned word
  page[0x400] = page[0x400];                             // a store of the same value
  EXPECT_EQ(regs[0x374], 0x11) << "the device sees nothing before unmap";

  ASSERT_TRUE(UnmapPhysicalMemory(handle, page));
  EXPECT_EQ(regs[0x374], 0x91);
  EXPECT_EQ(regs[0x103], 0xA1);
  EXPECT_EQ(regs[0x203], 0x34);

  std::vector<std::tuple<uint64_t, unsigned, uint64_t>> writes;
  for (const auto& e : machine.IoLog())
    if (e.kind == IoEvent::kMmioWrite) writes.emplace_back(e.address - layout::kChipsetAcpiMmioBase, e.size, e.value);
  const std::vector<std::tuple<uint64_t, unsigned, uint64_t>> expected = {
      {0x100, 4, 0xA1B2C3D4}, {0x202, 2, 0x3412}, {0x301, 1, 0x77}, {0x302, 1, 0x88}, {0x374, 1, 0x91}};
  EXPECT_EQ(writes, expected);
}

TEST_F(PhysMemoryTest, UnmapRefusesWhatItDidNotMap) {
  HANDLE handle;
  PBYTE linear = MapPhysToLin(0x00100000, 0x100, &handle);
  ASSERT_NE(linear, nullptr);
  EXPECT_FALSE(UnmapPhysicalMemory(handle, linear + 1)) << "pointer of another mapping";
  EXPECT_FALSE(UnmapPhysicalMemory(reinterpret_cast<HANDLE>(0x7777), linear)) << "unknown handle";
  EXPECT_EQ(sim::vekio::Counters().live_mappings, 1u);
  EXPECT_TRUE(UnmapPhysicalMemory(handle, linear));
  EXPECT_FALSE(UnmapPhysicalMemory(handle, linear)) << "second unmap";
  EXPECT_EQ(sim::vekio::Counters().unmaps, 1u);
}

TEST_F(PhysMemoryTest, AllocationsAreFirstFitPagesZeroedAndFreed) {
  // Leave garbage where the first block will go.
  machine.WritePhys32(layout::kPhysAllocBase + 8, 0xDEADBEEF);
  HANDLE a, b, c;
  const VEKIO_PHYS first = AllocatePhysMemory(0x1800, &a);  // two pages
  const VEKIO_PHYS second = AllocatePhysMemory(0x10000, &b);
  EXPECT_EQ(first, layout::kPhysAllocBase);
  EXPECT_EQ(second, layout::kPhysAllocBase + 0x2000) << "contiguous after the first";
  EXPECT_EQ(machine.ReadPhys32(layout::kPhysAllocBase + 8), 0u) << "zeroed";
  EXPECT_EQ(sim::vekio::Counters().live_allocations, 2u);

  // The block is ordinary RAM: mappable, and shared with the machine.
  HANDLE map;
  PBYTE linear = MapPhysToLin(second, 0x10000, &map);
  ASSERT_NE(linear, nullptr);
  linear[0xFFFF] = 0x42;
  EXPECT_EQ(machine.RamPointer(second + 0xFFFF)[0], 0x42);
  UnmapPhysicalMemory(map, linear);

  EXPECT_TRUE(FreePhysMemory(a));
  EXPECT_FALSE(FreePhysMemory(a)) << "freed twice";
  EXPECT_EQ(AllocatePhysMemory(0x1000, &c), layout::kPhysAllocBase) << "first fit reuses the hole";
  EXPECT_TRUE(FreePhysMemory(b));
  EXPECT_TRUE(FreePhysMemory(c));
  EXPECT_EQ(sim::vekio::Counters().live_allocations, 0u);
}

TEST_F(PhysMemoryTest, AllocationFailures) {
  HANDLE h = reinterpret_cast<HANDLE>(1);
  EXPECT_EQ(AllocatePhysMemory(0, &h), 0u);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(AllocatePhysMemory(static_cast<DWORD>(layout::kPhysAllocSize) + 1, &h), 0u) << "larger than the window";
  EXPECT_EQ(AllocatePhysMemory(0x1000, nullptr), 0u);
  sim::vekio::SetAllocationFailure(true);
  EXPECT_EQ(AllocatePhysMemory(0x1000, &h), 0u);
  EXPECT_EQ(sim::vekio::Counters().allocations_made, 0u);

  // The whole window, then nothing more.
  sim::vekio::SetAllocationFailure(false);
  EXPECT_EQ(AllocatePhysMemory(static_cast<DWORD>(layout::kPhysAllocSize), &h), layout::kPhysAllocBase);
  HANDLE more;
  EXPECT_EQ(AllocatePhysMemory(0x1000, &more), 0u);
}

}  // namespace
