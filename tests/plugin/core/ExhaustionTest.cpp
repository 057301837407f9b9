// Process-wide limits: the 4 MiB arena and the table of entry points.
#include <gtest/gtest.h>

#include "plugin/core/Arena.h"
#include "plugin/core/EntryPoints.h"

namespace {

TEST(Arena, BumpsWithoutAlignmentAndRefusesPastFourMegabytes) {
  const uint32_t start = ArenaUsed();
  auto* first = static_cast<uint8_t*>(ArenaAllocate(3));
  auto* second = static_cast<uint8_t*>(ArenaAllocate(5));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(second, first + 3);
  EXPECT_EQ(ArenaUsed(), start + 8);

  // Exactly up to the end still fits.
  const uint32_t rest = kArenaSize - ArenaUsed();
  auto* last = static_cast<uint8_t*>(ArenaAllocate(rest));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last, second + 5);
  last[rest - 1] = 0xAA;  // the whole block is usable
  EXPECT_EQ(ArenaUsed(), kArenaSize);

  EXPECT_EQ(ArenaAllocate(1), nullptr);
  EXPECT_EQ(ArenaUsed(), kArenaSize + 1);  // the count keeps the added size
  EXPECT_EQ(ArenaAllocate(0), nullptr);
  EXPECT_EQ(ArenaAllocate(0xFFFFFFFF), nullptr);  // no wrap back below the limit
  EXPECT_EQ(ArenaAllocate(16), nullptr);
}

TEST(EntryTable, GivesDistinctEntriesUntilItIsFull) {
  C_ITEM item(ITEM_DESCRIPTOR{});
  ItemEntries first{};
  ASSERT_TRUE(BindItemEntries(&item, &first));
  const uint32_t bound_before = BoundItemCount();
  ItemEntries e{};
  uint32_t more = 0;
  while (BindItemEntries(&item, &e)) {
    EXPECT_NE(e.describe, first.describe);
    EXPECT_NE(e.get, first.get);
    EXPECT_NE(e.set, first.set);
    ++more;
  }
  EXPECT_EQ(bound_before + more, kEntryCapacity);
  EXPECT_EQ(BoundItemCount(), kEntryCapacity);
  ItemEntries refused{};
  EXPECT_FALSE(BindItemEntries(&item, &refused));
  EXPECT_EQ(refused.describe, nullptr);
}

}  // namespace
