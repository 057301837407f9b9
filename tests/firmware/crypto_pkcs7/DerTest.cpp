// The strict DER reader: accepted and refused element encodings.
#include <gtest/gtest.h>

#include <vector>

#include "firmware/crypto/Der.h"

namespace {

// For a refused encoding, length is not looked at.
struct EncodingCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool accepted;
  size_t length;  // value length when accepted
};

// The two long elements carry the smallest length forms allowed for their sizes: 200 is above 127
// and needs 81 C8, 300 is above 255 and needs 82 01 2C, since 0x012C = 300.
TEST(DerReader, ElementEncodings) {
  std::vector<uint8_t> long200(3 + 200, 0x00);
  long200[0] = 0x04;
  long200[1] = 0x81;
  long200[2] = 200;
  std::vector<uint8_t> long300(4 + 300, 0x00);
  long300[0] = 0x04;
  long300[1] = 0x82;
  long300[2] = 0x01;
  long300[3] = 0x2C;
  const EncodingCase cases[] = {
      {"short form", {0x02, 0x01, 0x05}, true, 1},
      {"empty value", {0x05, 0x00}, true, 0},
      {"long form 1 byte", long200, true, 200},
      {"long form 2 bytes", long300, true, 300},
      {"long form for a short length", {0x04, 0x81, 0x05, 1, 2, 3, 4, 5}, false, 0},
      {"long form with leading zero", {0x04, 0x82, 0x00, 0x05, 1, 2, 3, 4, 5}, false, 0},
      {"indefinite length", {0x30, 0x80, 0x05, 0x00, 0x00, 0x00}, false, 0},
      {"five length bytes", {0x04, 0x85, 0x01, 0x00, 0x00, 0x00, 0x00}, false, 0},
      {"length past the input", {0x04, 0x05, 1, 2, 3}, false, 0},
      {"long length past the input", {0x04, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 1}, false, 0},
      {"high tag number form", {0x1F, 0x20, 0x01, 0x00}, false, 0},
      {"context high tag number", {0x7F, 0x20, 0x01, 0x00}, false, 0},
      {"missing length byte", {0x30}, false, 0},
      {"truncated long length", {0x04, 0x82, 0x01}, false, 0},
  };
  for (const auto& c : cases) {
    DER_CURSOR cursor;
    DER_ELEMENT element;
    DerInit(&cursor, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(DerNext(&cursor, &element), c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(element.Length, c.length) << c.name;
      // Each accepted input is exactly one element, so header and value together must use it up: 4
      // + 300 = 304 bytes for the two-byte length.
      EXPECT_EQ(element.TotalSize, c.bytes.size()) << c.name;
      EXPECT_TRUE(DerAtEnd(&cursor)) << c.name;
    } else {
      // Size counts the bytes still to be read, so an unchanged value means that nothing was
      // consumed and the caller can try something else at the same place.
      EXPECT_EQ(cursor.Size, c.bytes.size()) << c.name << ": cursor must not move on a refusal";
    }
  }
}

TEST(DerReader, ChildrenStayInsideTheirParent) {
  // 30 03 { 04 05 ... }: the child claims more than the parent holds, although the input
  // continues after the parent.
  const uint8_t bytes[] = {0x30, 0x03, 0x04, 0x05, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  DER_CURSOR outer, inner;
  DER_ELEMENT sequence, child;
  DerInit(&outer, bytes, sizeof(bytes));
  ASSERT_TRUE(DerExpect(&outer, DER_TAG_SEQUENCE, &sequence));
  // The inner cursor covers only the 3 value bytes 04 05 AA. The child claims 5 bytes and exactly
  // 5 follow its header in the whole array, so a limit taken from the input instead of the parent
  // would accept it.
  DerEnter(&sequence, &inner);
  EXPECT_FALSE(DerNext(&inner, &child));
}

TEST(DerReader, TagsAreComparedWhole) {
  // A constructed OCTET STRING (0x24) is not an OCTET STRING (0x04); [0] primitive is not [0].
  const uint8_t constructed[] = {0x24, 0x03, 0x04, 0x01, 0x00};
  const uint8_t primitive0[] = {0x80, 0x01, 0x00};
  DER_CURSOR cursor;
  DER_ELEMENT element;
  // Starts as TRUE so that the check below proves DerOptional wrote FALSE.
  BOOLEAN present = TRUE;
  DerInit(&cursor, constructed, sizeof(constructed));
  EXPECT_FALSE(DerExpect(&cursor, DER_TAG_OCTET_STRING, &element));
  DerInit(&cursor, primitive0, sizeof(primitive0));
  // An absent optional element is no error: the call succeeds, reports the absence through present
  // and leaves all 3 bytes for the next read.
  ASSERT_TRUE(DerOptional(&cursor, DER_TAG_CONTEXT(0), &element, &present));
  EXPECT_FALSE(present);
  EXPECT_EQ(cursor.Size, sizeof(primitive0));
}

// The rows pass DerNext even when their value is malformed, such as the empty INTEGER 02 00: the
// value rules belong to the getters, not to the element reader.
TEST(DerReader, IntegersAndBooleans) {
  struct IntCase {
    std::vector<uint8_t> bytes;
    // small and positive are separate because neither implies the other. Zero fits in 32 bits but
    // is not positive, while 01 00 00 00 00 is 2^32, positive but one too large. The value 128
    // needs its leading 00, as 0x80 alone has the sign bit set.
    bool small;
    uint32_t value;
    bool positive;
  };
  const IntCase cases[] = {
      {{0x02, 0x01, 0x00}, true, 0, false},
      {{0x02, 0x01, 0x7F}, true, 127, true},
      {{0x02, 0x02, 0x00, 0x80}, true, 128, true},
      {{0x02, 0x02, 0x00, 0x7F}, false, 0, false},  // redundant leading zero
      {{0x02, 0x01, 0x80}, false, 0, false},  // negative
      {{0x02, 0x02, 0xFF, 0x80}, false, 0, false},  // redundant leading 0xFF
      {{0x02, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00}, false, 0, true},  // too big for 32 bits
      {{0x02, 0x00}, false, 0, false},
  };
  for (const auto& c : cases) {
    DER_CURSOR cursor;
    DER_ELEMENT element;
    uint32_t value = 0xDEAD;
    DerInit(&cursor, c.bytes.data(), c.bytes.size());
    ASSERT_TRUE(DerNext(&cursor, &element));
    EXPECT_EQ(DerGetSmallUnsigned(&element, &value), c.small);
    if (c.small) {
      EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(DerIsPositiveInteger(&element), c.positive);
  }
  // The second member is the expected value, or -1 when the encoding must be refused. DER allows
  // only FF for true, so 01 is refused.
  const std::vector<std::pair<std::vector<uint8_t>, int>> booleans = {
      {{0x01, 0x01, 0xFF}, 1}, {{0x01, 0x01, 0x00}, 0}, {{0x01, 0x01, 0x01}, -1}, {{0x01, 0x02, 0xFF, 0xFF}, -1}};
  for (const auto& [bytes, expected] : booleans) {
    DER_CURSOR cursor;
    DER_ELEMENT element;
    // The start value 2 is neither result, so a getter that succeeds without writing is noticed.
    BOOLEAN value = 2;
    DerInit(&cursor, bytes.data(), bytes.size());
    ASSERT_TRUE(DerNext(&cursor, &element));
    EXPECT_EQ(DerGetBoolean(&element, &value), expected >= 0);
    if (expected >= 0) {
      EXPECT_EQ(value, expected);
    }
  }
}

// The outer lengths fit their contents, so the parameters alone cause the refusals: 11 bytes of
// OID plus 2 for NULL is 0x0D, plus 3 for the NULL with a value byte 0x0E, plus 4 for two NULLs
// 0x0F.
TEST(DerReader, AlgorithmIdentifier) {
  const uint8_t withNull[] = {0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00};
  const uint8_t badNull[] = {0x30, 0x0E, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                             0x03, 0x04, 0x02, 0x01, 0x05, 0x01, 0x00};
  const uint8_t twoParams[] = {0x30, 0x0F, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                               0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x05, 0x00};
  // Only the OID's value, without the 06 09 header, since DerOidIs compares values.
  const uint8_t sha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
  DER_CURSOR cursor;
  DER_ELEMENT oid, params;
  DerInit(&cursor, withNull, sizeof(withNull));
  ASSERT_TRUE(DerReadAlgorithm(&cursor, &oid, &params));
  EXPECT_TRUE(DerOidIs(&oid, sha256, sizeof(sha256)));
  // A matching prefix is not enough: 8 of the 9 bytes must not count as equal.
  EXPECT_FALSE(DerOidIs(&oid, sha256, sizeof(sha256) - 1));
  EXPECT_EQ(params.Tag, DER_TAG_NULL);
  DerInit(&cursor, badNull, sizeof(badNull));
  EXPECT_FALSE(DerReadAlgorithm(&cursor, &oid, &params));
  DerInit(&cursor, twoParams, sizeof(twoParams));
  EXPECT_FALSE(DerReadAlgorithm(&cursor, &oid, &params));
}

}  // namespace
