// The catalogue's objects as the loader builds them (the plug-in's code
// linked into this program): 155 objects in twelve lists, the unregistered
// ones with their backing fields, and what the catalogue takes of the arena.
// A program of its own: the load uses the process-wide entry table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugin/core/Arena.h"
#include "plugin/core/ItemInit.h"
#include "plugin/items/clock/ClockItems.h"
#include "sim/board/Board.h"
#include "sim/board/PlatformVariables.h"
#include "sim/norvex/NorvexHost.h"
#include "sim/oem/BoardVariables.h"

namespace {

BOOL WINAPI LoadLists(HINSTANCE, DWORD, LPVOID) {
  RunAllInitLists();
  return 1;
}

struct Backing {
  DWORD id;
  const char16_t* variable;
  uint32_t offset, size;
};
// The unregistered objects that stand for a variable field, in build order.
const Backing kFields[] = {
    {0x0300FF37, sim::oem::kAutoDetectDataName, 0x37, 1}, {0x03FF0001, sim::oem::kOcmrSettingsName, 0x12, 1},
    {0x03FF0020, sim::oem::kOcmrSettingsName, 0x239, 1},  {0x0B00FF30, sim::oem::kAutoDetectDataName, 0x2A, 4},
    {0x0B00FF31, sim::oem::kAutoDetectDataName, 0x2E, 4}, {0x0B00FF32, sim::oem::kAutoDetectDataName, 0x08, 1},
    {0x0B00FF33, sim::oem::kAutoDetectDataName, 0x32, 4}, {0x0B00FF34, sim::oem::kOcmrSettingsName, 0x65, 1},
    {0x0B00FF35, sim::oem::kOcmrSettingsName, 0x69, 4},   {0x0B00FF36, sim::oem::kAutoDetectDataName, 0x01, 2},
    {0x0B00FF37, sim::oem::kAutoDetectDataName, 0x3B, 1},
};

TEST(CatalogueObjects, TwelveListsBuildEveryObjectAndTheUnregisteredOnesBackTheirFields) {
  sim::Board board;
  sim::NorvexHost host;
  ASSERT_EQ(host.Attach(&LoadLists), 1);
  EXPECT_EQ(host.Items().size(), 128u);

  const uint32_t expected_rows[kInitListCount] = {6, 31, 52, 0, 30, 0, 19, 15, 0, 0, 2, 0};
  uint32_t objects = 0;
  std::vector<DWORD> unregistered;
  for (uint32_t l = 0; l < kInitListCount; ++l) {
    const InitList& list = *kInitLists[l];
    EXPECT_EQ(list.count, expected_rows[l]) << "list " << l + 1;
    for (uint32_t r = 0; r < list.count; ++r) {
      ASSERT_NE(list.slots[r], nullptr) << "list " << l + 1 << " row " << r;
      EXPECT_EQ(list.slots[r]->ItemId(), list.rows[r].descriptor.ItemId);
      ++objects;
      if (list.rows[r].kind == kUnregisteredItem) unregistered.push_back(list.rows[r].descriptor.ItemId);
    }
  }
  EXPECT_EQ(objects, 155u);
  std::vector<DWORD> expected_unregistered = {0x0300FF37, 0x03FF0001, 0x03FF0020};
  for (DWORD id = 0x04070080; id <= 0x0407008F; ++id) expected_unregistered.push_back(id);
  for (DWORD id = 0x0B00FF30; id <= 0x0B00FF37; ++id) expected_unregistered.push_back(id);
  EXPECT_EQ(unregistered, expected_unregistered);

  // Each variable field object reads its own field through the mailbox.
  for (const Backing& b : kFields) {
    C_ITEM* item = FindBuiltItem(b.id);
    ASSERT_NE(item, nullptr) << std::hex << b.id;
    const sim::oem::VariableGuid guid = std::u16string(b.variable) == sim::oem::kOcmrSettingsName
                                            ? sim::oem::kOcmrSettingsGuid
                                            : sim::oem::kZelkSetupGuid;
    ASSERT_TRUE(sim::SetVariableBytes(board.variables(), b.variable, guid, b.offset, b.size, 0x5A));
    const size_t before = board.ramb().Requests().size();
    // The raw read: most fields were read (and cached) at load already.
    DWORD raw = 0;
    item->ReadRaw(&raw);
    ASSERT_GT(board.ramb().Requests().size(), before) << std::hex << b.id;
    const auto& request = board.ramb().Requests().back();
    EXPECT_EQ(request.name, std::u16string(b.variable)) << std::hex << b.id;
    EXPECT_EQ(request.offset, b.offset) << std::hex << b.id;
    EXPECT_EQ(request.size, b.size) << std::hex << b.id;
    EXPECT_EQ(raw, 0x5Au) << std::hex << b.id;
  }
}

// What a load takes of the arena. In the 32-bit plug-in the 155 objects
// take 10,352 bytes, laid out as the Windows build lays them out (table
// pointer first, natural alignment, no gap between objects), and every BCLK
// item that can program a generator adds its 68-byte worker. Other builds
// have other pointer sizes: there the objects take their class sizes.
constexpr uint32_t kCatalogueBytes32 = 10352;
constexpr uint32_t kBclkWorkerBytes32 = 68;

uint32_t ExpectedArenaBytes(uint32_t workers) {
#if defined(__i386__)
  return kCatalogueBytes32 + workers * kBclkWorkerBytes32;
#else
  uint32_t bytes = workers * sizeof(C_BCLK_WORKER);
  for (uint32_t l = 0; l < kInitListCount; ++l)
    for (uint32_t r = 0; r < kInitLists[l]->count; ++r) bytes += kInitLists[l]->rows[r].item_class->size;
  return bytes;
#endif
}

struct BclkBoard {
  const char* name;
  bool capability;       // EC bank 0 register 0xD5 bit 5
  bool two_generators;   // chipset word 0xFED80EAC bits 22-23 = 10b
  uint32_t workers;
};
const BclkBoard kBclkBoards[] = {
    {"without the BCLK capability", false, false, 0},
    {"with one generator", true, false, 1},
    {"with two generators", true, true, 2},
};

// Prints what one load on the given board took of the arena and exits; run
// in a process of its own, as the loader runs once per process.
[[noreturn]] void LoadAndReportArena(const BclkBoard& c) {
  sim::Board board;
  if (!c.capability) board.devices().ec.SetRegister(0, 0, 0xD5, 0x00);
  if (c.two_generators) board.chipset().acpi_mmio[0xEAC + 2] = 0x80;
  sim::NorvexHost host;
  const uint32_t before = ArenaUsed();
  const BOOL attached = host.Attach(&LoadLists);
  std::fprintf(stderr, "registered %zu, arena %u\n", attached == 1 ? host.Items().size() : 0,
               ArenaUsed() - before);
  std::fflush(stderr);
  std::_Exit(0);
}

TEST(CatalogueObjects, TheCatalogueTakesItsObjectsAndOneWorkerPerProgrammableClockFromTheArena) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const BclkBoard& c : kBclkBoards) {
    const std::string expected =
        "registered 128, arena " + std::to_string(ExpectedArenaBytes(c.workers)) + "\n";
    EXPECT_EXIT(LoadAndReportArena(c), ::testing::ExitedWithCode(0), expected) << c.name;
  }
}

}  // namespace
