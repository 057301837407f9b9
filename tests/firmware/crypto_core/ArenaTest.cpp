// The working arena: head and descriptor layout, 128-byte units, reuse of freed blocks,
// clearing, exhaustion.
#include "TestSupport.h"

#include <cstring>

namespace crypto_test {
namespace {

// Exercises the working arena through its public calls and by reading the raw words at the start
// of its memory. Data is handed out upwards from behind the head, while 16-byte descriptors grow
// down from the end, and word 2 of the head holds the offset where that table now begins. The
// arena's state outlives single calls, so the order of allocations and frees within a test decides
// which address comes back.
class CryptoArena : public ArenaTest {
 protected:
  uint64_t Head(int Field) const {
    uint64_t V;
    std::memcpy(&V, Arena.data() + 8 * Field, 8);
    return V;
  }
  uint8_t* Base() { return Arena.data(); }
};

TEST_F(CryptoArena, HeadDescribesBlockAndDescriptorsGrowDownFromTheEnd) {
  EXPECT_EQ(Head(0), reinterpret_cast<uint64_t>(Base()));
  EXPECT_EQ(Head(1), (uint64_t)CRYPTO_ARENA_SIZE);
  EXPECT_EQ(Head(2), (uint64_t)CRYPTO_ARENA_SIZE);  // empty table
  EXPECT_EQ(Head(3), (uint64_t)CRYPTO_ARENA_SIZE);

  uint8_t* A = static_cast<uint8_t*>(CryptoArenaAlloc(1));
  uint8_t* B = static_cast<uint8_t*>(CryptoArenaAlloc(129));
  ASSERT_NE(A, nullptr);
  ASSERT_NE(B, nullptr);
  EXPECT_GE(A, Base() + 40) << "data must not overlap the 40-byte head";
  EXPECT_EQ(B - A, 128) << "one byte takes one 128-byte unit";
  EXPECT_EQ(Head(2), (uint64_t)CRYPTO_ARENA_SIZE - 2 * 16) << "two 16-byte descriptors";
  // 1 byte takes one unit and 129 bytes take two, so 3 * 128 = 384 bytes are in use; head and
  // descriptors are not counted.
  EXPECT_EQ(CryptoArenaInUse(), 3u * 128);
  // The mark is an offset from the arena's base to the end of B's two units, so it includes the
  // head, unlike the in-use count.
  EXPECT_EQ(CryptoArenaHighWater(), (uint64_t)(B - Base()) + 256);
  CryptoArenaFree(A);
  CryptoArenaFree(B);
}

TEST_F(CryptoArena, FreedBlockIsClearedAndReusedByTheNextRequestThatFits) {
  uint8_t* A = static_cast<uint8_t*>(CryptoArenaAlloc(300));  // 3 units
  std::memset(A, 0xAA, 300);
  uint8_t* Guard = static_cast<uint8_t*>(CryptoArenaAlloc(16));
  CryptoArenaFree(A);
  // Clearing covers all three units (384 bytes), not just the 300 requested.
  for (int I = 0; I < 384; ++I) ASSERT_EQ(A[I], 0) << "freed data must be cleared, byte " << I;
  EXPECT_EQ(CryptoArenaInUse(), 128u);

  uint8_t* Bigger = static_cast<uint8_t*>(CryptoArenaAlloc(400));  // 4 units: does not fit the hole
  EXPECT_NE(Bigger, A);
  uint8_t* Smaller = static_cast<uint8_t*>(CryptoArenaAlloc(200));
  EXPECT_EQ(Smaller, A) << "the freed descriptor serves a request of at most its size";
  std::memset(Smaller, 0x55, 200);
  CryptoArenaFree(Smaller);
  // The block keeps its three-unit capacity after serving 200 bytes, so a request for exactly 384
  // still fits.
  uint8_t* Again = static_cast<uint8_t*>(CryptoArenaAlloc(384));
  ASSERT_EQ(Again, A);
  for (int I = 0; I < 384; ++I) ASSERT_EQ(Again[I], 0);
  CryptoArenaFree(Again);
  CryptoArenaFree(Bigger);
  CryptoArenaFree(Guard);
}

TEST_F(CryptoArena, RequestsOfAtLeast256UnitsAndZeroBytesAreRefused) {
  void* Largest = CryptoArenaAlloc(255 * 128);
  EXPECT_NE(Largest, nullptr);
  // 32640 bytes fill 255 units; one more byte rounds up to 256.
  EXPECT_EQ(CryptoArenaAlloc(255 * 128 + 1), nullptr);
  EXPECT_EQ(CryptoArenaAlloc(0), nullptr);
  CryptoArenaFree(Largest);
}

TEST_F(CryptoArena, ExhaustionFailsCleanlyAndResetEmptiesAndClears) {
  std::vector<uint8_t*> Blocks;
  for (;;) {
    uint8_t* P = static_cast<uint8_t*>(CryptoArenaAlloc(1000));
    if (P == nullptr) break;
    std::memset(P, 0x77, 1000);
    Blocks.push_back(P);
    // Ends the loop if the allocator never reports exhaustion.
    ASSERT_LT(Blocks.size(), 100u);
  }
  // 8 units + one descriptor each: the data and the table meet below 64 KiB.
  EXPECT_EQ(Blocks.size(), (size_t)((CRYPTO_ARENA_SIZE - 128) / (1024 + 16)));
  for (uint8_t* P : Blocks) ASSERT_LT(P + 1024, Arena.data() + Head(2)) << "data ran into the descriptor table";
  UINTN High = CryptoArenaHighWater();
  EXPECT_LE(High, (UINTN)CRYPTO_ARENA_SIZE);

  CryptoArenaReset();
  EXPECT_EQ(CryptoArenaInUse(), 0u);
  EXPECT_EQ(Head(2), (uint64_t)CRYPTO_ARENA_SIZE);
  // Starts after the 40-byte head, whose fields stay nonzero, and runs through the old descriptor
  // table too.
  for (size_t I = 40; I < Arena.size(); ++I) ASSERT_EQ(Arena[I], 0) << "offset " << I;
  EXPECT_EQ(CryptoArenaHighWater(), High) << "the high-water mark survives a reset";
  EXPECT_EQ(CryptoArenaAlloc(64), Blocks[0]) << "after a reset data starts at the front again";
  CryptoArenaReset();
}

TEST_F(CryptoArena, ForeignAndNullPointersAreIgnored) {
  uint8_t* A = static_cast<uint8_t*>(CryptoArenaAlloc(10));
  CryptoArenaFree(nullptr);
  // An address inside a live block does not match; only the exact start frees it.
  CryptoArenaFree(A + 1);
  uint8_t Outside[16];
  CryptoArenaFree(Outside);
  EXPECT_EQ(CryptoArenaInUse(), 128u);
  CryptoArenaFree(A);
}

TEST(CryptoArenaWithoutBlock, NothingIsHandedOut) {
  // No fixture here, so the test sets the arena's state itself.
  CryptoArenaInit(nullptr, 0);
  EXPECT_FALSE(CryptoArenaReady());
  EXPECT_EQ(CryptoArenaAlloc(16), nullptr);
  EXPECT_EQ(CryptoArenaInUse(), 0u);
}

}  // namespace
}  // namespace crypto_test
