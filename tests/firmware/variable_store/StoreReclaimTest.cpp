// Reclaim: pass 1 keeps every live variable once, pass 2 only the protected
// ones; a write that fits after neither leaves the store as it was.
#include <algorithm>
#include <cstring>

#include "StoreTestSupport.h"

namespace store_test {
namespace {

const EFI_GUID kGlobal = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
const EFI_GUID kPei = {0x01368881, 0xC4AD, 0x4B1D, {0xB6, 0x31, 0xD5, 0x7A, 0x8E, 0xC8, 0xDB, 0x6B}};
const EFI_GUID kVendorKeys = {0x77FA9ABD, 0x0359, 0x4D32, {0xBD, 0x60, 0x28, 0xF4, 0xE7, 0x8F, 0x78, 0x4B}};

TEST(Reclaim, FirstPassDropsOldVersionsAndDeletedVariables) {
  Environment Env;
  MemoryStore S(0x10000);
  const EFI_GUID G = MakeGuid(1);
  Bytes Big(1000, 0x11);
  ASSERT_EQ(S.Set(u"Keep", G, Text("kept")), EFI_SUCCESS);
  ASSERT_EQ(S.Set(u"Gone", G, Big), EFI_SUCCESS);
  ASSERT_EQ(S.Delete(u"Gone", G), EFI_SUCCESS);
  // Versions until the store is full; the write that does not fit reclaims.
  size_t Writes = 0;
  for (uint8_t V = 0; Writes < 200; ++V, ++Writes) {
    Big[0] = V;
    ASSERT_EQ(S.Set(u"Counter", G, Big), EFI_SUCCESS) << Writes;
  }
  Bytes D;
  ASSERT_TRUE(S.Get(u"Counter", G, &D));
  EXPECT_EQ(D[0], (uint8_t)(Writes - 1));
  EXPECT_TRUE(S.Get(u"Keep", G, &D));
  EXPECT_EQ(D, Text("kept"));
  EXPECT_FALSE(S.Get(u"Gone", G));
  EXPECT_EQ(std::search(S.image.begin(), S.image.end(), std::begin("Gone"), std::end("Gone") - 1), S.image.end());
  bool Rewrote = false;
  for (auto& R : Env.reports) Rewrote |= R.second == STORE_PROGRESS_REWRITE && R.first == STORE_CODE_PROGRESS;
  EXPECT_TRUE(Rewrote);
  // Every record of the compacted store is a first record: no version chains remain
  // except those written after the last reclaim.
  S.Rescan();
  EXPECT_TRUE(S.Get(u"Counter", G));
}

TEST(Reclaim, SecondPassKeepsOnlyProtectedVariables) {
  Environment Env;
  MemoryStore S(0x10000);
  Bytes Filler(3000, 0x22);
  ASSERT_EQ(S.Set(u"PK", kGlobal, Text("pk")), EFI_SUCCESS);
  ASSERT_EQ(S.Set(u"UlxPeiVarStr", kPei, Text("pei")), EFI_SUCCESS);
  ASSERT_EQ(S.Set(u"Anything", kVendorKeys, Text("left out: pass 2 skips this GUID")), EFI_SUCCESS);
  // Live variables until a new 3,000-byte one no longer fits even after pass 1 (and
  // may not have pass 2: it is new, over 1,023 bytes and not protected).
  uint32_t Fillers = 0;
  while (S.Set(u"Filler", MakeGuid(Fillers), Filler) == EFI_SUCCESS) ++Fillers;
  ASSERT_GT(Fillers, 10u);
  EXPECT_TRUE(S.Get(u"Filler", MakeGuid(0)));
  // PK is on the protected list: its growth gets the second pass.
  Bytes NewPk(3000, 0x66);
  ASSERT_EQ(S.Set(u"PK", kGlobal, NewPk), EFI_SUCCESS);
  Bytes D;
  EXPECT_TRUE(S.Get(u"PK", kGlobal, &D));
  EXPECT_EQ(D, NewPk);
  EXPECT_TRUE(S.Get(u"UlxPeiVarStr", kPei, &D));
  EXPECT_EQ(D, Text("pei"));
  EXPECT_FALSE(S.Get(u"Anything", kVendorKeys));
  EXPECT_FALSE(S.Get(u"Filler", MakeGuid(0)));
}

TEST(Reclaim, WriteThatFitsAfterNeitherPassChangesNothing) {
  Environment Env;
  MemoryStore S(0x10000);
  Bytes Filler(4000, 0x22);
  for (uint32_t I = 0; I < 16; ++I) ASSERT_EQ(S.Set(u"PK", MakeGuid(I), Filler), EFI_SUCCESS) << I;
  const Bytes Before = S.image;
  // Too big even for an empty store.
  EXPECT_EQ(S.Set(u"Huge", MakeGuid(50), Bytes(0xFF00, 1)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(S.image, Before);
  // Fits only if others were dropped, but pass 2 may not run for it: unchanged.
  EXPECT_EQ(S.Set(u"Grow", MakeGuid(51), Bytes(5000, 1)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(S.image, Before);
  // An update of an existing variable that does not fit keeps its old value and valid flag.
  EXPECT_EQ(S.Set(u"PK", MakeGuid(3), Bytes(9000, 7)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(S.image, Before);
  Bytes D;
  ASSERT_TRUE(S.Get(u"PK", MakeGuid(3), &D));
  EXPECT_EQ(D, Filler);
}

TEST(Reclaim, AuthenticatedVariablesKeepTheirValueAndDigest) {
  Environment Env;
  MemoryStore S(0x10000);
  uint8_t Digest[32];
  for (int I = 0; I < 32; ++I) Digest[I] = (uint8_t)(0xA0 + I);
  NVAR_WRITE W{};
  const EFI_GUID G = MakeGuid(1);
  W.Name = u"db";
  W.Guid = &G;
  W.Attributes = 0x27;
  Bytes Data = Text("signature list");
  W.Data = Data.data();
  W.DataSize = Data.size();
  W.AuthValue = 0x1122334455667788ull;
  W.AuthDigest = Digest;
  ASSERT_EQ(WriteNewRecord(&S.store, &W), EFI_SUCCESS);
  W.AuthValue = 0x99;
  Data = Text("second list");
  W.Data = Data.data();
  W.DataSize = Data.size();
  ASSERT_EQ(WriteDataRecord(&S.store, S.image.data(), &W), EFI_SUCCESS);
  uint32_t Attributes = 0;
  ASSERT_TRUE(S.Get(u"db", G, nullptr, &Attributes));
  EXPECT_EQ(Attributes, 0x27u);
  Bytes Image(S.image.size());
  NVRAM_STORE C;
  ASSERT_EQ(StoreCompact(&S.store, Image.data(), &C, nullptr, nullptr), EFI_SUCCESS);
  NVAR_VIEW V;
  ASSERT_TRUE(RecordView(&C, StoreFindVariable(&C, u"db", &G), &V));
  EXPECT_EQ(V.ExtSize, NVAR_EXT_AUTH_FIRST_SIZE);
  UINT64 Value;
  const UINT8* D;
  RecordAuthInfo(&V, &Value, &D);
  EXPECT_EQ(Value, 0x99u);
  ASSERT_NE(D, nullptr);
  EXPECT_EQ(std::memcmp(D, Digest, 32), 0);
  EXPECT_EQ(Bytes(V.Data, V.Data + V.DataSize), Text("second list"));
}

}  // namespace
}  // namespace store_test
