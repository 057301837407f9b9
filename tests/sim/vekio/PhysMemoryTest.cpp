// MapPhysToLin / UnmapPhysicalMemory / AllocatePhysMemory on the board.
#include <gtest/gtest.h>

#include <cstring>

#include "os/include/Vekio.h"
#include "sim/board/Board.h"
#include "sim/vekio/VekioSim.h"

namespace {

using sim::IoEvent;
namespace layout = sim::layout;

// Tests map or allocate physical memory through the driver-style calls, then look at the same
// bytes from the machine's side. RAM mappings share storage with the machine, while accesses to a
// device mapping are passed to the device one by one. A handle and a pointer come out of each
// mapping, and both are needed to undo it. Counters and a log kept by the simulation show what was
// made, refused and released.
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
  // Offset 0x1234 from 0x00100000 is physical 0x00101234. This checks a write through the mapping;
  // the next one goes the other way.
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
  // Covers 0x00300000 to 0x00300FFF. The last case starts 16 bytes below and is 0x20 long, so just
  // its second half overlaps, and that is enough to refuse it.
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
    // A non-null start value makes it visible that a refusal clears the handle.
    HANDLE handle = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(MapPhysToLin(static_cast<VEKIO_PHYS>(c.address), c.length, &handle), nullptr) << c.what;
    EXPECT_EQ(handle, nullptr) << c.what;
    // Checked after each case, so a refusal that isn't counted is reported with its own
    // description.
    EXPECT_EQ(sim::vekio::Counters().maps_refused, ++refused) << c.what;
  }
  EXPECT_EQ(sim::vekio::Counters().live_mappings, 0u);
  // Refused attempts are logged too, even the empty one.
  ASSERT_EQ(sim::vekio::MapLog().size(), std::size(cases));
  EXPECT_FALSE(sim::vekio::MapLog()[0].mapped);

  sim::vekio::ClearMappingFailures();
  HANDLE handle;
  // The range that was set to fail maps once the failures are cleared, so the setting was the
  // cause.
  PBYTE linear = MapPhysToLin(0x00300000, 0x1000, &handle);
  EXPECT_NE(linear, nullptr);
  UnmapPhysicalMemory(handle, linear);
}

// A register block that records every access it receives and answers each
// read with a fresh value, as a read-to-clear or counter register would.
class RecordingRegisters : public sim::MmioDevice {
 public:
  struct Access {
    bool write;
    uint64_t offset;
    unsigned size;
    uint64_t value;
    // Lets whole logs be compared as vectors, field by field.
    bool operator==(const Access&) const = default;
  };
  uint64_t Read(uint64_t offset, unsigned size) override {
    // The read number is repeated in each byte, then cut to the access size: the second 4-byte
    // read gives 0x02020202, and a 1-byte third read gives 0x03. Size 8 is handled apart because
    // shifting a 64-bit value by 64 is undefined.
    const uint64_t value = ++reads_ * 0x01010101u & (size == 8 ? ~0ull : (1ull << (8 * size)) - 1);
    log.push_back({false, offset, size, value});
    return value;
  }
  void Write(uint64_t offset, uint64_t value, unsigned size) override { log.push_back({true, offset, size, value}); }
  std::vector<Access> log;

 private:
  // Counts reads only, so a write between two reads doesn't change the next value.
  uint64_t reads_ = 0;
};

constexpr uint64_t kRecorderBase = 0xFEB00000;

class TrappedRegisters : public PhysMemoryTest {
 protected:
  // The base fixture and device both exist by the time this body runs, so the machine gets the
  // address of a constructed object.
  TrappedRegisters() { machine.MapMmio(kRecorderBase, 0x2000, &device); }
  RecordingRegisters device;
};

TEST_F(TrappedRegisters, EveryStoreReachesTheDeviceInOrderAtItsWidthSameValuesIncluded) {
  HANDLE handle;
  PBYTE page = MapPhysToLin(static_cast<VEKIO_PHYS>(kRecorderBase), 0x1000, &handle);
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(device.log.empty()) << "mapping reads nothing";
  // volatile keeps the compiler from merging or dropping the repeated stores, which is what this
  // test is about.
  auto* dword = reinterpret_cast<volatile uint32_t*>(page + 0x10);
  auto* word = reinterpret_cast<volatile uint16_t*>(page + 0x22);
  volatile uint8_t* byte = page + 0x31;
  *dword = 0x00000005;  // the same message twice in a row
  *dword = 0x00000005;
  *word = 0xBEEF;
  *byte = 0x80;
  *byte = 0x80;
  *dword = 0;
  const std::vector<RecordingRegisters::Access> expected = {
      {true, 0x10, 4, 5}, {true, 0x10, 4, 5}, {true, 0x22, 2, 0xBEEF},
      {true, 0x31, 1, 0x80}, {true, 0x31, 1, 0x80}, {true, 0x10, 4, 0}};
  EXPECT_EQ(device.log, expected);
  // Emptied so that anything logged from here on comes from the unmap.
  device.log.clear();
  ASSERT_TRUE(UnmapPhysicalMemory(handle, page));
  EXPECT_TRUE(device.log.empty()) << "unmapping writes nothing back";
}

TEST_F(TrappedRegisters, EveryLoadReadsTheDeviceWhenItIsMade) {
  HANDLE handle;
  // The start isn't page-aligned, but the returned pointer already stands for offset 0x1004. Its
  // byte 7 is therefore offset 0x100B in the log.
  PBYTE page = MapPhysToLin(static_cast<VEKIO_PHYS>(kRecorderBase + 0x1004), 0x8, &handle);
  ASSERT_NE(page, nullptr);
  auto* dword = reinterpret_cast<volatile uint32_t*>(page);
  auto* byte = reinterpret_cast<volatile uint8_t*>(page + 7);
  // The loads are made in a fixed order and kept in locals; the checks come later and use the
  // copies, so they cause no further device reads.
  const uint32_t first = *dword;
  const uint32_t second = *dword;
  *dword = 0x11223344;
  const uint8_t third = *byte;
  EXPECT_EQ(first, 0x01010101u);
  EXPECT_EQ(second, 0x02020202u);
  EXPECT_EQ(third, 0x03);
  const std::vector<RecordingRegisters::Access> expected = {
      {false, 0x1004, 4, 0x01010101}, {false, 0x1004, 4, 0x02020202}, {true, 0x1004, 4, 0x11223344},
      {false, 0x100B, 1, 0x03}};
  EXPECT_EQ(device.log, expected);
  ASSERT_TRUE(UnmapPhysicalMemory(handle, page));
  // After the unmap the pages are gone: a second mapping starts fresh.
  page = MapPhysToLin(static_cast<VEKIO_PHYS>(kRecorderBase), 0x2000, &handle);
  ASSERT_NE(page, nullptr);
  // The last byte of the second page, so the mapping is shown to work across both pages.
  page[0x1FFF] = 0x42;
  EXPECT_EQ(device.log.back(), (RecordingRegisters::Access{true, 0x1FFF, 1, 0x42}));
  UnmapPhysicalMemory(handle, page);
}

TEST_F(TrappedRegisters, TheChipsetBlockSeesEachByteStore) {
  auto& regs = board.chipset().acpi_mmio;
  regs[0x374] = 0x11;
  HANDLE handle;
  PBYTE page = MapPhysToLin(static_cast<VEKIO_PHYS>(layout::kChipsetAcpiMmioBase), 0x1000, &handle);
  ASSERT_NE(page, nullptr);
  // Cleared after the mapping is made, so the events counted below come from the access alone.
  machine.ClearIoLog();
  volatile uint8_t* reg = page + 0x374;
  // Set straight in the block's storage, not through the mapping. The access below reads 0x91 and
  // writes 0x91 back; the one in bit 7 clears that bit and leaves 0x11.
  regs[0x374] = 0x91;  // the firmware side sets the status bit 7
  *reg = static_cast<uint8_t>(*reg | 0x80);
  EXPECT_EQ(regs[0x374], 0x11) << "write one to clear, seen at once, not at unmap";
  const auto writes = machine.Events(IoEvent::kMmioWrite, layout::kChipsetAcpiMmioBase + 0x374);
  // The read half of the update must not be logged as a write, and the store must arrive as a
  // single byte.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].size, 1u);
  UnmapPhysicalMemory(handle, page);
}

TEST_F(PhysMemoryTest, UnmapRefusesWhatItDidNotMap) {
  HANDLE handle;
  PBYTE linear = MapPhysToLin(0x00100000, 0x100, &handle);
  ASSERT_NE(linear, nullptr);
  // Handle and pointer must both match. A refusal leaves the mapping in place, so the correct
  // unmap further down still works.
  EXPECT_FALSE(UnmapPhysicalMemory(handle, linear + 1)) << "pointer of another mapping";
  EXPECT_FALSE(UnmapPhysicalMemory(reinterpret_cast<HANDLE>(0x7777), linear)) << "unknown handle";
  EXPECT_EQ(sim::vekio::Counters().live_mappings, 1u);
  EXPECT_TRUE(UnmapPhysicalMemory(handle, linear));
  EXPECT_FALSE(UnmapPhysicalMemory(handle, linear)) << "second unmap";
  // Only the successful unmap is counted, not the three refused ones.
  EXPECT_EQ(sim::vekio::Counters().unmaps, 1u);
}

TEST_F(PhysMemoryTest, AllocationsAreFirstFitPagesZeroedAndFreed) {
  // Leave garbage where the first block will go.
  machine.WritePhys32(layout::kPhysAllocBase + 8, 0xDEADBEEF);
  HANDLE a, b, c;
  // 0x1800 bytes round up to two pages, 0x2000, which is where the next block starts.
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
  // Writes the last byte of the 0x10000 block, so the whole length is shown to be mapped.
  linear[0xFFFF] = 0x42;
  EXPECT_EQ(machine.RamPointer(second + 0xFFFF)[0], 0x42);
  UnmapPhysicalMemory(map, linear);

  EXPECT_TRUE(FreePhysMemory(a));
  EXPECT_FALSE(FreePhysMemory(a)) << "freed twice";
  // The second block is still held. One page fits in the two-page hole at the base, so the search
  // must not go on behind it.
  EXPECT_EQ(AllocatePhysMemory(0x1000, &c), layout::kPhysAllocBase) << "first fit reuses the hole";
  EXPECT_TRUE(FreePhysMemory(b));
  EXPECT_TRUE(FreePhysMemory(c));
  EXPECT_EQ(sim::vekio::Counters().live_allocations, 0u);
}

TEST_F(PhysMemoryTest, AllocationFailures) {
  // Starts non-null so that the cleared handle after a failure can be seen.
  HANDLE h = reinterpret_cast<HANDLE>(1);
  EXPECT_EQ(AllocatePhysMemory(0, &h), 0u);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(AllocatePhysMemory(static_cast<DWORD>(layout::kPhysAllocSize) + 1, &h), 0u) << "larger than the window";
  EXPECT_EQ(AllocatePhysMemory(0x1000, nullptr), 0u);
  // The same request would otherwise succeed; the setting stays on until it is turned off below.
  sim::vekio::SetAllocationFailure(true);
  EXPECT_EQ(AllocatePhysMemory(0x1000, &h), 0u);
  // None of the failed requests counts as an allocation.
  EXPECT_EQ(sim::vekio::Counters().allocations_made, 0u);

  // The whole window, then nothing more.
  sim::vekio::SetAllocationFailure(false);
  // Success at the base for the full size also shows that the failures above left no page taken.
  EXPECT_EQ(AllocatePhysMemory(static_cast<DWORD>(layout::kPhysAllocSize), &h), layout::kPhysAllocBase);
  HANDLE more;
  EXPECT_EQ(AllocatePhysMemory(0x1000, &more), 0u);
}

}  // namespace
