// The flash part as the processor and the OS side see it: erase and
// program rules, the read windows as live shared mappings, the counters per
// region, the power-cut hook and persistence in a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "os/include/Vekio.h"
#include "sim/board/Board.h"
#include "sim/machine/FlashLayout.h"
#include "sim/machine/Machine.h"

namespace sim {
namespace {

constexpr uint32_t kNvram = 0x1BE0000;  // region NVRAM

TEST(FlashPart, ErasedPartReadsAllOnes) {
  Machine machine;
  const uint8_t* data = machine.Flash().Data();
  for (uint32_t offset : {0u, 0x1000000u, flash::kFlashSize - 1}) EXPECT_EQ(data[offset], 0xFF) << offset;
}

// Each window shows the same flash offset; a write is visible at once
// through all of them, through ReadPhys and through an OS-side mapping made
// before the write.
TEST(FlashPart, EveryWindowShowsLiveContents) {
  Board board;
  Machine& machine = board.machine();
  FlashPart& part = machine.Flash();
  struct Case {
    const char* window;
    uint64_t address;  // where flash offset kNvram reads
  } cases[] = {
      {"identity", 0xFF000000ull + (kNvram - 0x1000000)},
      {"whole-flash-32", 0xFE000000ull + kNvram},
      {"whole-flash-64", 0xFD00000000ull + kNvram},
  };
  // A 32-bit OS side reaches physical addresses below 4 GiB only.
  const size_t reachable = sizeof(VEKIO_PHYS) < 8 ? 2 : std::size(cases);
  std::vector<std::pair<HANDLE, PBYTE>> maps;
  for (const auto& c : cases) {
    if (maps.size() == reachable) break;
    HANDLE handle = nullptr;
    PBYTE linear = MapPhysToLin(c.address, 0x1000, &handle);
    ASSERT_NE(linear, nullptr) << c.window;
    maps.push_back({handle, linear});
  }
  const uint8_t pattern[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  ASSERT_TRUE(part.Program(kNvram, pattern, sizeof pattern));
  for (size_t i = 0; i < std::size(cases); ++i) {
    uint8_t via_phys[5] = {};
    machine.ReadPhys(cases[i].address, via_phys, sizeof via_phys);
    EXPECT_EQ(std::memcmp(via_phys, pattern, 5), 0) << cases[i].window;
    if (i < maps.size()) EXPECT_EQ(std::memcmp(maps[i].second, pattern, 5), 0) << cases[i].window;
  }
  ASSERT_TRUE(part.Erase(kNvram, 1));
  for (size_t i = 0; i < maps.size(); ++i) {
    EXPECT_EQ(maps[i].second[0], 0xFF) << cases[i].window;
    EXPECT_EQ(maps[i].second[4095], 0xFF) << cases[i].window;
    EXPECT_TRUE(UnmapPhysicalMemory(maps[i].first, maps[i].second));
  }
  // The whole part through the low window, in one mapping.
  HANDLE handle = nullptr;
  PBYTE whole = MapPhysToLin(0xFE000000, flash::kFlashSize, &handle);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(std::memcmp(whole, part.Data(), flash::kFlashSize), 0);
  // A store into the ROM window stays the process's own: the part keeps its byte.
  const uint8_t before = part.Data()[kNvram];
  whole[kNvram] = static_cast<uint8_t>(~before);
  EXPECT_EQ(part.Data()[kNvram], before);
  UnmapPhysicalMemory(handle, whole);
}

// Device registers inside the low window decode before the flash.
TEST(FlashPart, ChipsetBlockInsideTheLowWindowStaysARegister) {
  Machine machine;
  machine.Chip().acpi_mmio[0x374] = 0x5A;
  EXPECT_EQ(machine.MmioRead(layout::kChipsetAcpiMmioBase + 0x374, 1), 0x5Au);
  uint8_t byte = 0;
  machine.ReadPhys(layout::kChipsetAcpiMmioBase + 0x374, &byte, 1);
  EXPECT_EQ(byte, 0x5A);
  machine.ReadPhys(layout::kChipsetAcpiMmioBase - 1, &byte, 1);
  EXPECT_EQ(byte, 0xFF);  // flash
}

TEST(FlashPart, ProgramOnlyClearsBitsAndRecordsTheRest) {
  struct Case {
    uint8_t before, requested, after;
    bool recorded;
  } cases[] = {
      {0xFF, 0xA5, 0xA5, false},  // erased: anything goes
      {0xA5, 0xA5, 0xA5, false},  // same value again
      {0xA5, 0x21, 0x21, false},  // clears more bits
      {0x0F, 0xF0, 0x00, true},   // asks for four set bits: old AND new
      {0x00, 0xFF, 0x00, true},
  };
  for (const auto& c : cases) {
    Machine machine;
    FlashPart& part = machine.Flash();
    part.Load(0x5000, &c.before, 1);
    EXPECT_TRUE(part.Program(0x5000, &c.requested, 1));
    EXPECT_EQ(part.Data()[0x5000], c.after) << int(c.before) << " " << int(c.requested);
    EXPECT_EQ(part.SetBitAttemptCount(), c.recorded ? 1u : 0u);
    if (c.recorded) {
      ASSERT_EQ(part.SetBitAttempts().size(), 1u);
      EXPECT_EQ(part.SetBitAttempts()[0].offset, 0x5000u);
      EXPECT_EQ(part.SetBitAttempts()[0].before, c.before);
      EXPECT_EQ(part.SetBitAttempts()[0].requested, c.requested);
    }
  }
}

TEST(FlashPart, EraseTakesWholeBlocksAndRefusesRangesOffThePart) {
  Machine machine;
  FlashPart& part = machine.Flash();
  std::vector<uint8_t> zeros(0x3000, 0);
  part.Load(0x10000, zeros.data(), zeros.size());
  ASSERT_TRUE(part.Erase(0x10FFF, 2));  // touches blocks 0x10000 and 0x11000
  for (uint32_t offset : {0x10000u, 0x10FFFu, 0x11000u, 0x11FFFu}) EXPECT_EQ(part.Data()[offset], 0xFF) << offset;
  EXPECT_EQ(part.Data()[0x12000], 0x00);
  EXPECT_FALSE(part.Erase(flash::kFlashSize - 0x1000, 0x1001));
  EXPECT_FALSE(part.Program(flash::kFlashSize - 1, zeros.data(), 2));
  EXPECT_EQ(part.Data()[flash::kFlashSize - 1], 0xFF);
}

TEST(FlashPart, CountersFollowTheRegionTable) {
  Machine machine;
  FlashPart& part = machine.Flash();
  // NVRAM_BACKUP ends at 0x1BE0000 where NVRAM begins: one erase over both.
  ASSERT_TRUE(part.Erase(0x1BDF000, 0x2000));
  std::vector<uint8_t> data(0x30, 0x11);
  ASSERT_TRUE(part.Program(kNvram - 0x10, data.data(), data.size()));
  const size_t backup = flash::RegionIndexAt(0x1BC0000), nvram = flash::RegionIndexAt(kNvram);
  EXPECT_STREQ(flash::kRegions[backup].name, "NVRAM_BACKUP");
  EXPECT_STREQ(flash::kRegions[nvram].name, "NVRAM");
  const auto& counters = part.RegionCounters();
  EXPECT_EQ(counters[backup].erases, 1u);
  EXPECT_EQ(counters[backup].blocks_erased, 1u);
  EXPECT_EQ(counters[nvram].blocks_erased, 1u);
  EXPECT_EQ(counters[backup].bytes_programmed, 0x10u);
  EXPECT_EQ(counters[nvram].bytes_programmed, 0x20u);
  EXPECT_EQ(counters[nvram].programs, 1u);
  EXPECT_EQ(part.Totals().erases, 1u);
  EXPECT_EQ(part.Totals().programs, 1u);
  EXPECT_EQ(counters[0].erases + counters[0].programs, 0u);
}

// Three operations on a block that starts as 0x00 bytes: erase 0x40000,
// program 16 bytes 0x5A at 0x40000, program 16 bytes 0x0F at 0x40100. The
// power goes off at the n-th operation of the given kind with `done` bytes
// of it done; later operations change nothing.
TEST(FlashPart, PowerCutLeavesExactlyTheBytesDone) {
  using Kind = FlashPart::FaultOn;
  struct Expect {
    uint32_t offset;
    uint8_t value;
  };
  struct Case {
    const char* name;
    uint64_t n;
    uint32_t done;
    Kind kind;
    std::vector<Expect> expect;
    uint64_t operations_done;  // that returned true
  } cases[] = {
      {"erase cut before any byte", 1, 0, Kind::kAny, {{0x40000, 0x00}, {0x40FFF, 0x00}}, 0},
      {"erase cut halfway", 1, 0x800, Kind::kErase, {{0x40000, 0xFF}, {0x407FF, 0xFF}, {0x40800, 0x00}}, 0},
      {"program cut after 5 bytes", 2, 5, Kind::kAny,
       {{0x40000, 0x5A}, {0x40004, 0x5A}, {0x40005, 0xFF}, {0x40100, 0xFF}}, 1},
      {"second program cut at once", 2, 0, Kind::kProgram,
       {{0x40000, 0x5A}, {0x4000F, 0x5A}, {0x40100, 0xFF}}, 2},
      {"third operation completes, then the power goes", 3, 16, Kind::kAny,
       {{0x4000F, 0x5A}, {0x40100, 0x0F}, {0x4010F, 0x0F}, {0x40110, 0xFF}}, 3},
  };
  for (const auto& c : cases) {
    Machine machine;
    FlashPart& part = machine.Flash();
    std::vector<uint8_t> zeros(0x1000, 0);
    part.Load(0x40000, zeros.data(), zeros.size());
    unsigned cuts = 0;
    part.on_power_cut = [&] { ++cuts; };
    part.CutPowerAfter(c.n, c.done, c.kind);
    const uint8_t a[16] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
    uint8_t b[16];
    std::memset(b, 0x0F, sizeof b);
    uint64_t ok = 0;
    ok += part.Erase(0x40000, 0x1000);
    ok += part.Program(0x40000, a, 16);
    ok += part.Program(0x40100, b, 16);
    EXPECT_EQ(ok, c.operations_done) << c.name;
    EXPECT_EQ(cuts, 1u) << c.name;
    EXPECT_FALSE(part.Powered()) << c.name;
    for (const auto& e : c.expect) EXPECT_EQ(part.Data()[e.offset], e.value) << c.name << " at " << std::hex << e.offset;
    // Back on: the part works again.
    part.PowerOn();
    EXPECT_TRUE(part.Erase(0x40000, 0x1000)) << c.name;
  }
}

TEST(FlashPart, FileBackedContentsPersist) {
  char path[] = "/tmp/flash-part-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  unlink(path);  // missing: created from the default
  {
    BoardOptions options;
    options.flash_file = path;
    Board board(options);
    const uint8_t bytes[] = {0xDE, 0xAD};
    ASSERT_TRUE(board.machine().Flash().Program(0x1234, bytes, 2));
  }
  {
    BoardOptions options;
    options.flash_file = path;
    Board board(options);
    EXPECT_EQ(board.machine().Flash().Data()[0x1234], 0xDE);
    EXPECT_EQ(board.machine().Flash().Data()[0x1235], 0xAD);
    EXPECT_EQ(board.machine().ReadPhys32(0xFE001234) & 0xFFFF, 0xADDEu);
  }
  // A file that is not a flash image is refused and left alone.
  FILE* f = std::fopen(path, "wb");
  std::fputs("not a flash image", f);
  std::fclose(f);
  BoardOptions options;
  options.flash_file = path;
  EXPECT_THROW(Board board(options), std::runtime_error);
  unlink(path);
}

TEST(FlashLayout, RegionsCoverThePartOnceAndNamesMatchExactly) {
  uint32_t next = 0;
  for (const auto& region : flash::Regions()) {
    EXPECT_EQ(region.offset, next) << region.name;
    EXPECT_EQ(region.size % flash::kBlockSize, 0u) << region.name;
    next = region.offset + region.size;
  }
  EXPECT_EQ(next, flash::kFlashSize);
  ASSERT_NE(flash::FindRegion("NVRAM"), nullptr);
  EXPECT_EQ(flash::FindRegion("NVRAM")->size, 0x20000u);
  EXPECT_EQ(flash::FindRegion("NVRAM_BACKUP")->size, 0x20000u);
  EXPECT_EQ(flash::FindRegion("FV_BB"), nullptr);
  EXPECT_EQ(flash::FindRegion("NVRAM "), nullptr);
}

TEST(FlashLayout, AddressForms) {
  struct Case {
    uint64_t address, length;
    bool ok;
    uint32_t offset;
  } cases[] = {
      {0x1BE0000, 0x20000, true, 0x1BE0000},           // flash offset
      {0xFFBE0000, 0x20000, true, 0x1BE0000},          // top window
      {0xFE000000, 0x2000000, true, 0},                // the whole low window
      {0xFD01BE0000ull, 0x10, true, 0x1BE0000},        // high window
      {0x1FFF000, 0x2000, false, 0},                   // runs off the part
      {0xFFFFF000, 0x2000, false, 0},                  // runs off the window
      {0x3000000, 0x10, false, 0},                     // neither form
  };
  for (const auto& c : cases) {
    uint32_t offset = 0;
    EXPECT_EQ(flash::ToFlashOffset(c.address, c.length, &offset), c.ok) << std::hex << c.address;
    if (c.ok) EXPECT_EQ(offset, c.offset) << std::hex << c.address;
  }
}

TEST(MemoryMap, ReservedRamFlashAndDevices) {
  Board board;
  Machine& machine = board.machine();
  using layout::MemoryKind;
  struct Case {
    uint64_t pa;
    MemoryKind kind;
  } cases[] = {
      {0x1000, MemoryKind::kRam},
      {layout::kSmramBase, MemoryKind::kSmram},
      {layout::kReservedMemoryBase + 0x2001000, MemoryKind::kReserved},
      {layout::kPciEcamBase, MemoryKind::kMmio},
      {0xFE000000, MemoryKind::kFlash},
      {layout::kChipsetAcpiMmioBase, MemoryKind::kMmio},
      {0xFFBE0000, MemoryKind::kFlash},
      {0xFD00000000ull, MemoryKind::kFlash},
      {0x80000000, MemoryKind::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(machine.FindMemoryRange(c.pa).kind, c.kind) << std::hex << c.pa;
  // The reserved range holds the secure flash image buffer, its mailbox
  // page and its digest table, and the OS side cannot map any of it.
  EXPECT_GE(layout::kReservedMemorySize, 0x2001000u + 0x1000u + 0x40000u);
  const auto reserved = machine.FindMemoryRange(layout::kReservedMemoryBase);
  EXPECT_EQ(reserved.base, layout::kReservedMemoryBase);
  EXPECT_EQ(reserved.size, layout::kReservedMemorySize);
  HANDLE handle = nullptr;
  EXPECT_EQ(MapPhysToLin(layout::kReservedMemoryBase + 0x1000, 0x1000, &handle), nullptr);
  EXPECT_EQ(MapPhysToLin(layout::kReservedMemoryBase - 0x800, 0x1000, &handle), nullptr);
  // Both variable areas share one flash entry of the map.
  const auto nvram = machine.FindMemoryRange(0xFFBE0000), backup = machine.FindMemoryRange(0xFFBC0000);
  EXPECT_EQ(nvram.base, backup.base);
  EXPECT_GE(nvram.base + nvram.size, 0xFFC00000ull);
}

}  // namespace
}  // namespace sim
