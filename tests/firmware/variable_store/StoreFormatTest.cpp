// Store format on the bytes: area headers and states, record encoding, the
// GUID table, version chains and the scan's treatment of damaged records.
#include <cstring>

#include "StoreTestSupport.h"
#include "firmware/variable_store/store/StoreBytes.h"

namespace store_test {
namespace {

TEST(AreaSelection, StateTable) {
  struct Case {
    uint8_t main, backup;
    int chosen;
  } cases[] = {
      {0x0F, 0x1F, 0},  {0x1F, 0x0F, 1},  {0x03, 0x0F, 1},  {0x0F, 0x0F, 0},  {0x0F, 0x07, 1},
      {0x07, 0x0F, 0},  {0x07, 0x07, 0},  {0x20, 0x20, -1}, {0x03, 0x03, -1}, {0x2F, 0x0F, 1},
      {0x0F, 0x20, 0},  {0x1F, 0x1F, 0},  {0x03, 0x1F, 1},
  };
  for (const Case& C : cases)
    EXPECT_EQ(SelectArea(C.main, C.backup), C.chosen) << std::hex << int(C.main) << "/" << int(C.backup);
}

TEST(AreaHeader, DataOffsetAndState) {
  Bytes Area(0x20000, 0xFF);
  EXPECT_EQ(AreaState(Area.data(), Area.size()), AREA_STATE_NO_STORE);
  EXPECT_EQ(AreaWriteHeader(Area.data(), Area.size(), AREA_STORED_IN_USE), 96u);
  EXPECT_EQ(AreaDataOffset(Area.data(), Area.size()), 72u);
  EXPECT_EQ(AreaState(Area.data(), Area.size()), 0x0F);
  EXPECT_EQ(StoreRead24(Area.data() + 72 + 20), 0x20000u - 72);
  // Extended header: D = ExtHeaderOffset + ExtHeaderSize rounded up to 8; the file header moves along.
  struct Case {
    uint16_t offset;
    uint32_t size;
    size_t d;  // 0 = unusable
  } cases[] = {{72, 20, 96}, {72, 21, 96}, {72, 25, 104}, {212, 160, 376}, {71, 20, 0}, {213, 20, 0}, {72, 19, 0}, {72, 161, 0}};
  for (const Case& C : cases) {
    Bytes A(0x20000, 0xFF);
    AreaWriteHeader(A.data(), A.size(), AREA_STORED_IN_USE);
    StoreWrite16(A.data() + 52, C.offset);
    StoreWrite32(A.data() + C.offset + 16, C.size);
    if (C.d != 0) {
      std::memcpy(A.data() + C.d, &gNvramFileGuid, 16);
      A[C.d + 18] = 1;
      StoreWrite24(A.data() + C.d + 20, (uint32_t)(A.size() - C.d));
    }
    EXPECT_EQ(AreaDataOffset(A.data(), A.size()), C.d) << C.offset << "/" << C.size;
  }
  // Wrong FvLength, signature, header length, file GUID or type: unusable.
  for (size_t Field : {32u, 40u, 48u, 72u, 90u}) {
    Bytes A(0x20000, 0xFF);
    AreaWriteHeader(A.data(), A.size(), AREA_STORED_IN_USE);
    A[Field] ^= 0x01;
    EXPECT_EQ(AreaDataOffset(A.data(), A.size()), 0u) << Field;
  }
}

TEST(Records, NarrowNamesAreStoredAs8BitAndFoundByTheirUcs2Name) {
  Environment Env;
  MemoryStore S;
  const EFI_GUID G = MakeGuid(1);
  ASSERT_EQ(S.Set(u"Setup", G, Text("abc")), EFI_SUCCESS);
  ASSERT_EQ(S.Set(u"\u00e9t\u00e9", G, Text("x")), EFI_SUCCESS);  // below 0x100: still 8-bit
  ASSERT_EQ(S.Set(u"\u0101ide", G, Text("y")), EFI_SUCCESS);      // needs UCS-2
  const uint8_t* R = S.image.data();
  EXPECT_EQ(StoreRead32(R), NVAR_SIGNATURE);
  EXPECT_EQ(R[9], NVAR_FLAG_VALID | NVAR_FLAG_ASCII_NAME);
  EXPECT_EQ(R[10], 0);  // GUID index 0
  EXPECT_EQ(std::string((const char*)R + 11), "Setup");
  EXPECT_EQ(StoreRead16(R + 4), 10 + 1 + 6 + 3);
  R += StoreRead16(R + 4);
  EXPECT_EQ(R[9], NVAR_FLAG_VALID | NVAR_FLAG_ASCII_NAME);
  EXPECT_EQ(R[11], 0xE9);
  R += StoreRead16(R + 4);
  EXPECT_EQ(R[9], NVAR_FLAG_VALID);
  EXPECT_EQ(StoreRead16(R + 11), 0x0101);
  Bytes D;
  EXPECT_TRUE(S.Get(u"Setup", G, &D));
  EXPECT_EQ(D, Text("abc"));
  EXPECT_TRUE(S.Get(u"\u00e9t\u00e9", G, &D));
  EXPECT_TRUE(S.Get(u"\u0101ide", G, &D));
  EXPECT_FALSE(S.Get(u"Setu", G));
  EXPECT_FALSE(S.Get(u"Setup", MakeGuid(2)));
  // The GUID table holds one entry at the top.
  EXPECT_EQ(S.store.GuidCount, 1);
  EXPECT_EQ(std::memcmp(S.image.data() + S.image.size() - 16, &G, 16), 0);
}

TEST(Records, The257thGuidIsStoredInFullInEachOfItsRecords) {
  Environment Env;
  MemoryStore S(0x20000);
  for (uint32_t I = 0; I < 257; ++I) ASSERT_EQ(S.Set(u"V", MakeGuid(I), Text("d")), EFI_SUCCESS) << I;
  EXPECT_EQ(S.store.GuidCount, 256);
  UINT8* Last = StoreFindVariable(&S.store, u"V", &(const EFI_GUID&)MakeGuid(256));
  ASSERT_NE(Last, nullptr);
  EXPECT_EQ(Last[9], NVAR_FLAG_VALID | NVAR_FLAG_ASCII_NAME | NVAR_FLAG_FULL_GUID);
  const EFI_GUID G256 = MakeGuid(256);
  EXPECT_EQ(std::memcmp(Last + 10, &G256, 16), 0);
  UINT8* Before = StoreFindVariable(&S.store, u"V", &(const EFI_GUID&)MakeGuid(255));
  EXPECT_EQ(Before[10], 255);
  // A second variable under the 257th GUID stores it in full too; so does the compacted copy.
  ASSERT_EQ(S.Set(u"W", G256, Text("e")), EFI_SUCCESS);
  UINT8* W = StoreFindVariable(&S.store, u"W", &G256);
  EXPECT_TRUE(W[9] & NVAR_FLAG_FULL_GUID);
  Bytes Image(S.image.size());
  NVRAM_STORE Compact;
  ASSERT_EQ(StoreCompact(&S.store, Image.data(), &Compact, nullptr, nullptr), EFI_SUCCESS);
  UINT8* C = StoreFindVariable(&Compact, u"V", &G256);
  ASSERT_NE(C, nullptr);
  EXPECT_TRUE(C[9] & NVAR_FLAG_FULL_GUID);
  // After a rescan every variable is still found.
  S.Rescan();
  for (uint32_t I = 0; I < 257; I += 32) EXPECT_TRUE(S.Get(u"V", MakeGuid(I))) << I;
  EXPECT_TRUE(S.Get(u"V", G256));
}

TEST(Records, HalfWrittenRecordIsSkippedAndTheNextIsWrittenAfterIt) {
  Environment Env;
  MemoryStore S;
  const EFI_GUID G = MakeGuid(1);
  ASSERT_EQ(S.Set(u"A", G, Text("one")), EFI_SUCCESS);
  // A record whose header was programmed but whose signature never was.
  uint8_t* Half = S.store.FreePointer;
  StoreWrite16(Half + 4, 40);
  StoreWrite24(Half + 6, NVAR_NEXT_NONE);
  Half[9] = NVAR_FLAG_VALID | NVAR_FLAG_ASCII_NAME;
  Half[10] = 0;
  std::memcpy(Half + 11, "B\0", 2);
  S.Rescan();
  EXPECT_EQ(S.store.FreePointer, Half + 40);
  EXPECT_FALSE(S.store.FreeSpaceDirty);
  EXPECT_FALSE(S.Get(u"B", G));
  ASSERT_EQ(S.Set(u"C", G, Text("three")), EFI_SUCCESS);
  EXPECT_EQ(StoreRead32(Half + 40), NVAR_SIGNATURE);
  S.Rescan();
  Bytes D;
  EXPECT_TRUE(S.Get(u"A", G, &D));
  EXPECT_EQ(D, Text("one"));
  EXPECT_TRUE(S.Get(u"C", G, &D));
  EXPECT_EQ(D, Text("three"));
}

TEST(Records, DamagedSizeMakesTheFreeSpaceUnclean) {
  Environment Env;
  MemoryStore S;
  ASSERT_EQ(S.Set(u"A", MakeGuid(1), Text("one")), EFI_SUCCESS);
  StoreWrite16(S.store.FreePointer + 4, 3);  // a size no record can have
  S.Rescan();
  EXPECT_TRUE(S.store.FreeSpaceDirty);
  // The next write reclaims first and lands on clean space.
  ASSERT_EQ(S.Set(u"B", MakeGuid(1), Text("two")), EFI_SUCCESS);
  S.Rescan();
  EXPECT_FALSE(S.store.FreeSpaceDirty);
  EXPECT_TRUE(S.Get(u"A", MakeGuid(1)));
  EXPECT_TRUE(S.Get(u"B", MakeGuid(1)));
}

TEST(Versions, SameDataIsNotRewrittenAndAppendAddsToTheEnd) {
  Environment Env;
  MemoryStore S;
  const EFI_GUID G = MakeGuid(1);
  ASSERT_EQ(S.Set(u"A", G, Text("same")), EFI_SUCCESS);
  const Bytes Before = S.image;
  ASSERT_EQ(S.Set(u"A", G, Text("same")), EFI_SUCCESS);
  EXPECT_EQ(S.image, Before);
  ASSERT_EQ(S.Set(u"A", G, Text("same"), 3 | EFI_VARIABLE_APPEND_WRITE), EFI_SUCCESS);
  Bytes D;
  ASSERT_TRUE(S.Get(u"A", G, &D));
  EXPECT_EQ(D, Text("samesame"));
  // The data-only record: flags 0x88, old data then new, linked from the first record.
  UINT8* First = S.image.data();
  const uint32_t Next = StoreRead24(First + 6);
  EXPECT_EQ(Next, StoreRead16(First + 4));
  EXPECT_EQ(First[Next + 9], NVAR_FLAG_VALID | NVAR_FLAG_DATA_ONLY);
  EXPECT_EQ(std::memcmp(First + Next + 10, "samesame", 8), 0);
  // Attributes must agree with the stored variable.
  EXPECT_EQ(S.Set(u"A", G, Text("x"), 7), EFI_INVALID_PARAMETER);
}

TEST(Versions, DataOnlyRecordWithoutItsLinkIsIgnored) {
  Environment Env;
  MemoryStore S;
  const EFI_GUID G = MakeGuid(1);
  ASSERT_EQ(S.Set(u"A", G, Text("old")), EFI_SUCCESS);
  UINT8* Orphan = S.store.FreePointer;
  StoreWrite32(Orphan, NVAR_SIGNATURE);
  StoreWrite16(Orphan + 4, 13);
  StoreWrite24(Orphan + 6, NVAR_NEXT_NONE);
  Orphan[9] = NVAR_FLAG_VALID | NVAR_FLAG_DATA_ONLY;
  std::memcpy(Orphan + 10, "new", 3);
  S.Rescan();
  Bytes D;
  ASSERT_TRUE(S.Get(u"A", G, &D));
  EXPECT_EQ(D, Text("old"));
  ASSERT_EQ(S.Set(u"A", G, Text("newer")), EFI_SUCCESS);
  ASSERT_TRUE(S.Get(u"A", G, &D));
  EXPECT_EQ(D, Text("newer"));
  // A Next link that leads outside the walked span ends the chain there: the value it
  // held stays readable, and the next update goes through a fresh store.
  UINT8* Last = RecordLastVersion(&S.store, S.image.data());
  StoreWrite24(Last + 6, 0xFFFF20);
  S.Rescan();
  ASSERT_TRUE(S.Get(u"A", G, &D));
  EXPECT_EQ(D, Text("newer"));
  ASSERT_EQ(S.Set(u"A", G, Text("newest")), EFI_SUCCESS);
  S.Rescan();
  ASSERT_TRUE(S.Get(u"A", G, &D));
  EXPECT_EQ(D, Text("newest"));
}

TEST(Records, ChecksummedRecordsAreReadOnlyWhenTheSumHolds) {
  Environment Env;
  MemoryStore S;
  // Hand-made record: header, index 0, "A\0", data "xy", extended header {flags=1, E=3}.
  const EFI_GUID G = MakeGuid(7);
  std::memcpy(S.image.data() + S.image.size() - 16, &G, 16);
  uint8_t* R = S.image.data();
  StoreWrite32(R, NVAR_SIGNATURE);
  StoreWrite16(R + 4, 18);
  StoreWrite24(R + 6, NVAR_NEXT_NONE);
  R[9] = NVAR_FLAG_VALID | NVAR_FLAG_ASCII_NAME | NVAR_FLAG_EXT_HEADER;
  R[10] = 0;
  R[11] = 'A';
  R[12] = 0;
  R[13] = 'x';
  R[14] = 'y';
  R[15] = NVAR_EXT_CHECKSUM;
  StoreWrite16(R + 16, 3);
  R[14] = 0;
  uint8_t Sum = R[4] + R[5] + R[9];
  for (int I = 10; I < 18; ++I) Sum += R[I];
  R[14] = (uint8_t)(0 - Sum);  // the 8-bit sum is now zero
  S.Rescan();
  Bytes D;
  ASSERT_TRUE(S.Get(u"A", G, &D));
  EXPECT_EQ(D.size(), 2u);
  R[13] ^= 1;
  S.Rescan();
  EXPECT_FALSE(S.Get(u"A", G));
}

// A store whose Program fails on a chosen call: the GUID slot programmed for a
// write that then failed is counted by the next scan and never programmed again.
int g_fail_at = -1, g_programs = 0;
BOOLEAN FailingProgram(NVRAM_STORE* Store, UINT8* Address, UINTN Size, CONST VOID* Source) {
  if (g_programs++ == g_fail_at) return FALSE;
  return gMemoryStoreOps.Program(Store, Address, Size, Source);
}

TEST(GuidTable, SlotOfAFailedWriteIsNeverReused) {
  Environment Env;
  STORE_OPS Ops = gMemoryStoreOps;
  Ops.Program = FailingProgram;
  MemoryStore S;
  S.store.Ops = &Ops;
  ASSERT_EQ(S.Set(u"A", MakeGuid(1), Text("a")), EFI_SUCCESS);
  g_programs = 0;
  g_fail_at = 1;  // the GUID slot is program 0, the record header program 1
  EXPECT_EQ(S.Set(u"B", MakeGuid(2), Text("b")), EFI_DEVICE_ERROR);
  g_fail_at = -1;
  S.Rescan();
  EXPECT_EQ(S.store.GuidCount, 2);
  ASSERT_EQ(S.Set(u"C", MakeGuid(3), Text("c")), EFI_SUCCESS);
  const uint8_t* Top = S.image.data() + S.image.size();
  const EFI_GUID G2 = MakeGuid(2), G3 = MakeGuid(3);
  EXPECT_EQ(std::memcmp(Top - 32, &G2, 16), 0);
  EXPECT_EQ(std::memcmp(Top - 48, &G3, 16), 0);
  S.Rescan();
  EXPECT_TRUE(S.Get(u"A", MakeGuid(1)));
  EXPECT_TRUE(S.Get(u"C", MakeGuid(3)));
  EXPECT_FALSE(S.Get(u"B", MakeGuid(2)));
}

}  // namespace
}  // namespace store_test
