#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "firmware/runtime/base/BaseMemory.h"

namespace {

std::vector<UINT8> Pattern(size_t n) {
  std::vector<UINT8> v(n);
  for (size_t i = 0; i < n; ++i) {
    v[i] = static_cast<UINT8>(i * 7 + 1);
  }
  return v;
}

struct CopyCase {
  size_t src;
  size_t dst;
  size_t len;
};

// Offsets inside one 96-byte buffer; memmove is the oracle for every case.
const CopyCase kCopyCases[] = {
    {0, 40, 30},   // disjoint
    {0, 1, 40},    // Dest just after Src: backwards
    {3, 20, 40},   // Dest inside the source area, unaligned
    {8, 8 + 16, 17},  // Dest == Src + Length - 1: last overlapping position
    {8, 8 + 17, 17},  // Dest == Src + Length: no overlap
    {20, 3, 40},   // Dest below Src, overlapping: forwards is safe
    {9, 2, 7},     // short tail only
    {1, 0, 64},    // Dest one below Src, many words
    {5, 5, 30},    // same area
    {10, 50, 0},   // nothing
    {10, 11, 1},
};

TEST(CopyMemTest, MatchesMemmoveInEveryOverlapDirection) {
  for (const CopyCase& c : kCopyCases) {
    std::vector<UINT8> ours = Pattern(96);
    std::vector<UINT8> oracle = ours;
    VOID* ret = CopyMem(ours.data() + c.dst, ours.data() + c.src, c.len);
    std::memmove(oracle.data() + c.dst, oracle.data() + c.src, c.len);
    EXPECT_EQ(ret, ours.data() + c.dst);
    EXPECT_EQ(ours, oracle) << "src " << c.src << " dst " << c.dst << " len " << c.len;
  }
}

TEST(CopyMemTest, LengthZeroTouchesNothing) {
  UINT8 dst[4] = {1, 2, 3, 4};
  const UINT8 src[4] = {9, 9, 9, 9};
  EXPECT_EQ(CopyMem(dst, src, 0), dst);
  EXPECT_EQ(std::vector<UINT8>(dst, dst + 4), (std::vector<UINT8>{1, 2, 3, 4}));
  EXPECT_EQ(CopyMem(nullptr, nullptr, 0), nullptr);
}

TEST(SetMemTest, FillsExactlyTheRangeAtAnyOffsetAndLength) {
  for (size_t offset = 0; offset < 9; ++offset) {
    for (size_t len : {0u, 1u, 7u, 8u, 9u, 23u}) {
      std::vector<UINT8> buf(48, 0x55);
      EXPECT_EQ(SetMem(buf.data() + offset, len, 0xA7), buf.data() + offset);
      for (size_t i = 0; i < buf.size(); ++i) {
        const bool inside = i >= offset && i < offset + len;
        ASSERT_EQ(buf[i], inside ? 0xA7 : 0x55) << "offset " << offset << " len " << len << " at " << i;
      }
      ZeroMem(buf.data() + offset, len);
      for (size_t i = offset; i < offset + len; ++i) {
        ASSERT_EQ(buf[i], 0);
      }
      if (offset + len < buf.size()) {
        EXPECT_EQ(buf[offset + len], 0x55);
      }
    }
  }
}

TEST(CompareMemTest, ReturnsDifferenceOfFirstUnequalBytes) {
  const UINT8 a[] = {1, 2, 0x10, 0xFF, 5};
  const UINT8 b[] = {1, 2, 0x20, 0x01, 5};
  EXPECT_EQ(CompareMem(a, b, 5), 0x10 - 0x20);
  EXPECT_EQ(CompareMem(b, a, 5), 0x20 - 0x10);
  EXPECT_EQ(CompareMem(a + 3, b + 3, 2), 0xFF - 0x01);  // bytes are unsigned
  EXPECT_EQ(CompareMem(a, b, 2), 0);
  EXPECT_EQ(CompareMem(a, b, 0), 0);
}

// Every first-difference position, with the two pointers sharing alignment
// (word path) and not (byte path), against memcmp's sign and the exact value.
TEST(CompareMemTest, FindsFirstDifferenceOnWordAndBytePaths) {
  alignas(8) UINT8 left[80];
  alignas(8) UINT8 right[80];
  for (size_t aOff : {0u, 3u}) {
    for (size_t bOff : {0u, 3u, 5u}) {
      for (size_t pos = 0; pos < 40; ++pos) {
        std::memset(left, 0x33, sizeof left);
        std::memset(right, 0x33, sizeof right);
        left[aOff + pos] = 0x40;
        right[bOff + pos] = 0x31;
        right[bOff + pos + 1] = 0x00;  // a later difference must not win
        const INTN r = CompareMem(left + aOff, right + bOff, 40);
        ASSERT_EQ(r, 0x40 - 0x31) << aOff << "/" << bOff << " pos " << pos;
        ASSERT_EQ(CompareMem(left + aOff, right + bOff, pos), 0);
        ASSERT_GT(std::memcmp(left + aOff, right + bOff, 40), 0);
      }
    }
  }
}

TEST(CompareGuidTest, ComparesAllSixteenBytes) {
  const EFI_GUID a = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  EFI_GUID b = a;
  EXPECT_TRUE(CompareGuid(&a, &b));
  b.Data4[7] ^= 1;
  EXPECT_FALSE(CompareGuid(&a, &b));
  b = a;
  b.Data1 ^= 0x80000000;
  EXPECT_FALSE(CompareGuid(&a, &b));
}

}  // namespace
