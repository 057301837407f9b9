// The plug-in image loaded through the host stand-in: what the host receives
// at process attach and what the registered entries answer.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "plugin/core/ItemRecords.h"
#include "sim/board/Board.h"
#include "sim/norvex/NorvexHost.h"
#include "sim/win32/Win32Sim.h"

namespace {

// Holds just the descriptor fields that differ between these items, plus the value Get must
// report; the remaining fields are checked against constants in the test body. Position in the
// table is also the host index, since this group registers first.
struct ListOneItem {
  DWORD id;
  const char* name;
  int32_t step;
  int32_t count;
  DWORD value;
};
// Group 0x00 in build order.
const ListOneItem kListOne[] = {
    {0x000600A0, nullptr, 0, 0, 0},
    {0x00060001, "Item flag", 0, 0, 64},
    {0x00060008, "Item capability", 0, 0, 0},
    {0x00060009, "Item control", 0, 0, 0},
    {0x00070005, "New CPU Installed", 1, 2, 0},
    {0x0006000C, nullptr, 0, 0, 0},
};
constexpr size_t kListOneCount = sizeof(kListOne) / sizeof(kListOne[0]);

class PluginLoad : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can index the host's items
  // without checking the load again.
  void SetUp() override { ASSERT_TRUE(host.Load(sim::DefaultPluginPath())) << host.LastError(); }

  // The 0xCC fill makes a field the plug-in leaves unwritten show up as garbage instead of passing
  // as zero.
  ITEM_DESCRIPTOR Describe(size_t index) {
    ITEM_DESCRIPTOR d;
    std::memset(&d, 0xCC, sizeof(d));
    host.Describe(index, &d);
    return d;
  }

  // Declared before the host so that it is built first and destroyed last, and is there for the
  // host's whole lifetime.
  sim::Board board;
  sim::NorvexHost host;
};

// Item IDs of the load trace lines that start with the given text, in order.
std::vector<DWORD> TracedIds(const std::string& prefix) {
  std::vector<DWORD> ids;
  for (const std::string& line : sim::win32::DebugOutput().Calls()) {
    // The prefix must match from the first character, so "register item " does not pick up
    // "register internal item " lines.
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    // Takes the eight hex digits after the prefix: "register item 00060001" gives 0x00060001.
    ids.push_back(static_cast<DWORD>(std::stoul(line.substr(prefix.size(), 8), nullptr, 16)));
  }
  return ids;
}

// Whatever lists are built, the host receives one Register call per item
// the load traced as registered, in that order and with entries of its own;
// group 0x00 comes first.
TEST_F(PluginLoad, RegistersWhatTheListsBuildInOrderWithDistinctEntries) {
  const std::vector<DWORD> registered = TracedIds("register item ");
  // A lower bound, because later lists may register more items than the table holds.
  ASSERT_GE(registered.size(), kListOneCount);
  ASSERT_EQ(host.Items().size(), registered.size());
  std::set<void*> entries;
  for (size_t i = 0; i < registered.size(); ++i) {
    EXPECT_EQ(Describe(i).ItemId, registered[i]) << i;
    if (i < kListOneCount) {
      EXPECT_EQ(registered[i], kListOne[i].id) << i;
    }
    entries.insert(host.Items()[i].describe);
    entries.insert(host.Items()[i].get);
    entries.insert(host.Items()[i].set);
  }
  // A set drops duplicates, so the total is 3 * n just when no pointer repeats, neither between
  // items nor between describe, get and set. Six items would need 18.
  EXPECT_EQ(entries.size(), 3 * registered.size());
}

TEST_F(PluginLoad, TracesEveryInitialiserStepOfTheLoad) {
  std::vector<std::string> expected;
  char line[64];
  for (const ListOneItem& item : kListOne) {
    std::snprintf(line, sizeof(line), "to initialize item %08X\r\n", item.id);
    expected.push_back(line);
    std::snprintf(line, sizeof(line), "register item %08X\r\n", item.id);
    expected.push_back(line);
  }
  const std::vector<std::string>& calls = sim::win32::DebugOutput().Calls();
  // The six items give 12 lines. A shorter trace must stop the test here, or the range below would
  // run past the end of the vector.
  ASSERT_GE(calls.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + expected.size()), expected);
  // Every traced initialisation ends in exactly one register line.
  EXPECT_EQ(TracedIds("to initialize item ").size(),
            TracedIds("register item ").size() + TracedIds("register internal item ").size());
}

TEST_F(PluginLoad, DescribeCopiesExactlyTheDescriptor) {
  for (size_t i = 0; i < kListOneCount; ++i) {
    // The 16 bytes behind the descriptor catch a copy that is too long.
    unsigned char buffer[sizeof(ITEM_DESCRIPTOR) + 16];
    std::memset(buffer, 0xCC, sizeof(buffer));
    host.Describe(i, buffer);
    for (size_t b = sizeof(ITEM_DESCRIPTOR); b < sizeof(buffer); ++b) ASSERT_EQ(buffer[b], 0xCC) << b;

    ITEM_DESCRIPTOR d;
    std::memcpy(&d, buffer, sizeof(d));
    EXPECT_EQ(d.ItemId, kListOne[i].id);
    if (kListOne[i].name == nullptr) {
      EXPECT_EQ(d.Name, nullptr);
    } else {
      ASSERT_NE(d.Name, nullptr);
      EXPECT_STREQ(d.Name, kListOne[i].name);
    }
    EXPECT_EQ(d.Attributes, 0x40000000u);
    EXPECT_EQ(d.Default, 0);
    EXPECT_EQ(d.Minimum, 0u);
    EXPECT_EQ(d.Step, kListOne[i].step);
    EXPECT_EQ(d.Count, kListOne[i].count);
    EXPECT_EQ(d.Labels, nullptr);
    EXPECT_EQ(d.LowLimit, 0);
    EXPECT_EQ(d.HighLimit, 0);
  }
}

TEST_F(PluginLoad, GetReportsTheFixedValuesAndReturnsTheRecord) {
  for (size_t i = 0; i < kListOneCount; ++i) {
    ITEM_VALUE v;
    // A non-zero fill makes a change visible in words the call should leave alone. The comparison
    // copy has to be taken before Get runs.
    std::memset(&v, 0xAB, sizeof(v));
    ITEM_VALUE before = v;
    EXPECT_EQ(host.Get(i, &v), &v);
    EXPECT_EQ(v.Status, 1u) << i;
    EXPECT_EQ(v.Value, kListOne[i].value) << i;
    // Words the plug-in neither reads nor writes.
    EXPECT_EQ(v.Reserved1, before.Reserved1);
    EXPECT_EQ(v.Flags, before.Flags);
    EXPECT_EQ(v.Reserved4, before.Reserved4);
    EXPECT_EQ(v.Reserved5, before.Reserved5);
    EXPECT_EQ(v.BufferSize, before.BufferSize);
    EXPECT_EQ(v.Buffer, before.Buffer);
  }
}

TEST_F(PluginLoad, SetOfAFixedItemIsNotSupported) {
  for (size_t i = 0; i < kListOneCount; ++i) {
    ITEM_VALUE v{};
    // 7 is no item's value in the table, so a set that took effect would show in the Get that
    // follows.
    v.Value = 7;
    v.Flags = 3;
    EXPECT_EQ(host.Set(i, &v), &v);
    EXPECT_EQ(v.Status, 2u) << i;
    ITEM_VALUE after{};
    host.Get(i, &after);
    EXPECT_EQ(after.Value, kListOne[i].value);
  }
}

TEST_F(PluginLoad, ListOneItemsAndTheExportsTouchNoHardware) {
  // The load has already written its trace, so both logs are emptied here; what they hold at the
  // end comes from the calls in this test.
  board.machine().ClearIoLog();
  sim::win32::ClearDebugOutput();
  for (size_t i = 0; i < kListOneCount; ++i) {
    ITEM_VALUE v{};
    host.Get(i, &v);
  }
  // RTLD_NOLOAD returns a handle just when the image is already mapped, so the exports called
  // belong to the host's instance. It adds a reference, which the dlclose below gives back.
  void* image = dlopen(sim::DefaultPluginPath(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  ASSERT_NE(image, nullptr);
  using Export = void(WINAPI*)(DWORD, DWORD, DWORD, DWORD);
  for (const char* name : {"main", "mainA", "mainW"}) {
    auto fn = reinterpret_cast<Export>(dlsym(image, name));
    ASSERT_NE(fn, nullptr) << name;
    fn(0, 1, 0xFFFFFFFF, 0x12345678);
  }
  dlclose(image);
  EXPECT_TRUE(board.machine().IoLog().empty());
  EXPECT_TRUE(sim::win32::DebugOutput().Calls().empty());
}

// Offset of a code address inside the image that holds it.
uintptr_t ImageOffset(void* code) {
  // dladdr finds the image's base address. Subtracting it lets entries from two loads be compared
  // even when the image lands at another address.
  Dl_info info{};
  EXPECT_NE(dladdr(code, &info), 0);
  return reinterpret_cast<uintptr_t>(code) - reinterpret_cast<uintptr_t>(info.dli_fbase);
}

TEST_F(PluginLoad, ReloadRegistersAgainFromAFreshState) {
  // Offsets are taken before Unload, because dladdr needs the image mapped and the host's item
  // list is empty afterwards.
  std::vector<uintptr_t> first_load;
  for (const sim::RegisteredItem& item : host.Items()) first_load.push_back(ImageOffset(item.get));
  const std::vector<DWORD> first_registered = TracedIds("register item ");
  host.Unload();
  EXPECT_TRUE(host.Items().empty());
  // Leaves just the second load's lines for the comparison with first_registered.
  sim::win32::ClearDebugOutput();
  ASSERT_TRUE(host.Load(sim::DefaultPluginPath())) << host.LastError();
  ASSERT_EQ(host.Items().size(), first_load.size());
  EXPECT_EQ(TracedIds("register item "), first_registered);
  for (size_t i = 0; i < kListOneCount; ++i) {
    EXPECT_EQ(Describe(i).ItemId, kListOne[i].id);
    ITEM_VALUE v{};
    host.Get(i, &v);
    EXPECT_EQ(v.Value, kListOne[i].value);
    // The entry table starts empty again: the same entries are handed out.
    EXPECT_EQ(ImageOffset(host.Items()[i].get), first_load[i]) << i;
  }
}

// A failed load must leave an empty host that still answers: a reason in LastError, no items, and
// null from Get for an index that has no item.
TEST(PluginHost, RefusesAMissingImage) {
  sim::NorvexHost host;
  EXPECT_FALSE(host.Load("/nonexistent/libcorvane32.so"));
  EXPECT_FALSE(host.LastError().empty());
  EXPECT_TRUE(host.Items().empty());
  EXPECT_EQ(host.Get(0, nullptr), nullptr);
}

}  // namespace
