// The platform key: loading from its HOB (present, missing, malformed), GetKey, and the three
// VerifyKey rules (SHA-256 digest, X.509 certificate, plain bytes); module start without SMM.
#include "VerifierBoard.h"

#include <algorithm>
#include <cstring>

namespace verifier_test {
namespace {

// There is no SetUp because each test picks its own platform key. StartWith must run before the
// VerifyKey and GetKey helpers, since board.service is null until the module has started.
class PlatformKeyTest : public ::testing::Test {
 protected:
  // Starts the module with the platform key HOB holding Algorithm and Key.
  void StartWith(const EFI_GUID& Algorithm, const Bytes& Key) {
    // The HOB goes in before Start so that the module can find it while loading.
    board.core.Hobs().AddPlatformKey(Algorithm, Key);
    ASSERT_EQ(board.Start(), EFI_SUCCESS);
    ASSERT_NE(board.service, nullptr);
  }
  // Key is taken by value because Handle needs a buffer it can point into without const. The copy
  // lives until the service call returns.
  EFI_STATUS VerifyKey(const EFI_GUID& Algorithm, Bytes Key) {
    KeyHandle H = Handle(Algorithm, Key);
    return board.service->VerifyKey(board.service, &kPlatformKeyGuid, &H);
  }
  // A BufferLength of 0 asks for a pointer to the service's own copy. Any other value is the room
  // available at H->Bytes.
  EFI_STATUS GetKey(KeyHandle* H, UINTN BufferLength) {
    return board.service->GetKey(board.service, H, &kPlatformKeyGuid, BufferLength, 0);
  }
  Board board;
};

TEST_F(PlatformKeyTest, GetKeyCopiesIntoABufferOrPointsAtTheServiceCopy) {
  const Bytes Modulus = Key().Rsa.Modulus;
  StartWith(kRsa2048Guid, Modulus);
  // The modulus takes 256 of the 300 bytes, so byte 256 is the first that must keep its 0xEE fill.
  Bytes Buffer(300, 0xEE);
  KeyHandle H{};
  H.Bytes = Buffer.data();
  ASSERT_EQ(GetKey(&H, Buffer.size()), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(&H.Algorithm, &kRsa2048Guid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(H.Length, 256u);
  EXPECT_EQ(Bytes(Buffer.begin(), Buffer.begin() + 256), Modulus);
  EXPECT_EQ(Buffer[256], 0xEE);

  KeyHandle Pointed{};
  ASSERT_EQ(GetKey(&Pointed, 0), EFI_SUCCESS);
  ASSERT_NE(Pointed.Bytes, nullptr);
  EXPECT_EQ(Bytes(Pointed.Bytes, Pointed.Bytes + Pointed.Length), Modulus);
  EXPECT_TRUE(board.core.SmramPool().Contains(board.core.PhysicalAddress(Pointed.Bytes)))
      << "the service's copy lives in SMM pool";
}

TEST_F(PlatformKeyTest, GetKeyIntoABufferOneByteShortLeavesItUntouched) {
  StartWith(kRsa2048Guid, Key().Rsa.Modulus);
  // One byte less than the 256-byte modulus. The call must fail without a partial copy, yet still
  // report the full length so that the caller can retry.
  Bytes Buffer(255, 0x5C);
  KeyHandle H{};
  H.Bytes = Buffer.data();
  EXPECT_EQ(GetKey(&H, Buffer.size()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Buffer, Bytes(255, 0x5C));
  EXPECT_EQ(H.Length, 256u) << "the length tells the caller what to allocate";
}

TEST_F(PlatformKeyTest, GetKeyAndVerifyKeyParameterErrors) {
  StartWith(kRsa2048Guid, Key().Rsa.Modulus);
  SignatureService* S = board.service;
  KeyHandle H{};
  // A valid GUID that is not the platform key's identifier, so it gives unsupported where a null
  // identifier gives invalid parameter.
  const EFI_GUID Other = kRsa2048Guid;
  EXPECT_EQ(S->GetKey(S, nullptr, &kPlatformKeyGuid, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(S->GetKey(S, &H, nullptr, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(S->GetKey(S, &H, &Other, 0, 0), EFI_UNSUPPORTED);
  Bytes M = Key().Rsa.Modulus;
  KeyHandle Given = Handle(kRsa2048Guid, M);
  EXPECT_EQ(S->VerifyKey(S, nullptr, &Given), EFI_INVALID_PARAMETER);
  EXPECT_EQ(S->VerifyKey(S, &kPlatformKeyGuid, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(S->VerifyKey(S, &Other, &Given), EFI_UNSUPPORTED);
  // Algorithm and Length stay valid, so the null pointer alone causes the refusal.
  Given.Bytes = nullptr;
  EXPECT_EQ(S->VerifyKey(S, &kPlatformKeyGuid, &Given), EFI_INVALID_PARAMETER);
}

TEST_F(PlatformKeyTest, Sha256PlatformKeyMatchesTheModulusWithThatDigest) {
  // The platform key here is only a 32-byte digest, so the service has to hash the given modulus
  // before it can compare.
  StartWith(kSha256CertGuid, crypto_test::OpensslDigest("SHA-256", Key().Rsa.Modulus));
  Bytes Modulus = Key().Rsa.Modulus;
  EXPECT_EQ(VerifyKey(kRsa2048Guid, Modulus), EFI_SUCCESS);
  // One flipped bit changes the digest, so the key no longer matches.
  Modulus[17] ^= 0x04;
  EXPECT_EQ(VerifyKey(kRsa2048Guid, Modulus), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(VerifyKey(kRsa2048Guid, OtherKey().Rsa.Modulus), EFI_SECURITY_VIOLATION);
}

TEST_F(PlatformKeyTest, X509PlatformKeyMatchesItsOwnModulusOnly) {
  StartWith(kX509Guid, Key().CertificateDer);
  EXPECT_EQ(VerifyKey(kRsa2048Guid, Key().Rsa.Modulus), EFI_SUCCESS);
  EXPECT_EQ(VerifyKey(kRsa2048Guid, OtherKey().Rsa.Modulus), EFI_SECURITY_VIOLATION);
  // These 128 bytes equal the start of the modulus, so a comparison over the given length alone
  // would wrongly match.
  Bytes Prefix(Key().Rsa.Modulus.begin(), Key().Rsa.Modulus.begin() + 128);
  EXPECT_EQ(VerifyKey(kRsa2048Guid, Prefix), EFI_SECURITY_VIOLATION) << "a shorter key is not the modulus";
  // Another kind of given key falls to the byte comparison with the certificate.
  EXPECT_EQ(VerifyKey(kX509Guid, Key().CertificateDer), EFI_SUCCESS);
  // GetKey hands back the whole certificate under its X.509 type, not the modulus inside it.
  KeyHandle H{};
  ASSERT_EQ(GetKey(&H, 0), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(&H.Algorithm, &kX509Guid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(H.Length, Key().CertificateDer.size());
}

TEST_F(PlatformKeyTest, ModulusPlatformKeyIsComparedByteForByte) {
  StartWith(kRsa2048Guid, Key().Rsa.Modulus);
  EXPECT_EQ(VerifyKey(kRsa2048Guid, Key().Rsa.Modulus), EFI_SUCCESS);
  EXPECT_EQ(VerifyKey(kRsa2048Guid, OtherKey().Rsa.Modulus), EFI_SECURITY_VIOLATION);
  // 255 bytes that all match, and below 257 bytes whose first 256 match. Both must fail, so the
  // lengths have to be equal before the content counts.
  Bytes Short(Key().Rsa.Modulus.begin(), Key().Rsa.Modulus.end() - 1);
  EXPECT_EQ(VerifyKey(kRsa2048Guid, Short), EFI_SECURITY_VIOLATION) << "must not read past the given key";
  Bytes Longer = Key().Rsa.Modulus;
  Longer.push_back(0);
  EXPECT_EQ(VerifyKey(kRsa2048Guid, Longer), EFI_SECURITY_VIOLATION);
}

TEST_F(PlatformKeyTest, ArenaIsEmptyAfterVerifyKey) {
  StartWith(kX509Guid, Key().CertificateDer);
  EXPECT_EQ(VerifyKey(kRsa2048Guid, Key().Rsa.Modulus), EFI_SUCCESS);
  const ArenaHead* Head = board.Arena();
  ASSERT_NE(Head, nullptr);
  // Equal top and end mean that no allocation is left over from the call, on success as well.
  EXPECT_EQ(Head->TableTop, Head->TableEnd);
  // 0x10000 is the arena size that Arena() searches for, so the peak use must stay within it.
  EXPECT_LE(Head->HighWater, 0x10000u);
}

TEST(PlatformKeyHob, MissingHobMeansNoKey) {
  Board board;
  ASSERT_EQ(board.Start(), EFI_SUCCESS) << "a missing HOB is not an error";
  // The service is installed even without a key. Valid calls then report not found, which callers
  // can tell apart from a parameter error.
  ASSERT_NE(board.service, nullptr);
  KeyHandle H{};
  EXPECT_EQ(board.service->GetKey(board.service, &H, &kPlatformKeyGuid, 0, 0), EFI_NOT_FOUND);
  Bytes M = Key().Rsa.Modulus;
  KeyHandle Given = Handle(kRsa2048Guid, M);
  EXPECT_EQ(board.service->VerifyKey(board.service, &kPlatformKeyGuid, &Given), EFI_NOT_FOUND);
}

// HOB data (after the 24-byte GUID HOB header): algorithm GUID, 8 unread bytes, 32-bit length, key.
Bytes KeyHobData(const EFI_GUID& Algorithm, uint32_t Length, const Bytes& Key) {
  // The key starts at 28: 16 bytes of GUID, 8 unread bytes and the 4-byte length at offset 24.
  // Length is passed separately from Key so that a test can make the two disagree.
  Bytes D(28 + Key.size(), 0);
  std::memcpy(D.data(), &Algorithm, sizeof Algorithm);
  std::memcpy(D.data() + 24, &Length, 4);
  std::copy(Key.begin(), Key.end(), D.begin() + 28);
  return D;
}

TEST(PlatformKeyHob, MalformedHobsAreRefusedNotReadPast) {
  const Bytes Modulus = Key().Rsa.Modulus;
  // The first case claims 4096 bytes where 256 follow, the second ends at byte 20 before the
  // length field at 24, and the third has a key but a length of 0.
  struct Case {
    const char* What;
    Bytes Data;
  } const kCases[] = {
      {"length larger than the HOB", KeyHobData(kRsa2048Guid, 0x1000, Modulus)},
      {"length field cut off", Bytes(20, 0)},
      {"zero length", KeyHobData(kRsa2048Guid, 0, Modulus)},
  };
  for (const Case& C : kCases) {
    // Each case needs a fresh board, because an earlier HOB would be the one that counts.
    Board board;
    board.core.Hobs().AddGuidHob(kPlatformKeyGuid, C.Data);
    ASSERT_EQ(board.Start(), EFI_SUCCESS) << C.What;
    KeyHandle H{};
    EXPECT_EQ(board.service->GetKey(board.service, &H, &kPlatformKeyGuid, 0, 0), EFI_NOT_FOUND) << C.What;
  }
  // The first platform key HOB counts, and 8 bytes of padding after the key are fine.
  Board board;
  board.core.Hobs().AddGuidHob(kPlatformKeyGuid, KeyHobData(kRsa2048Guid, 256, Modulus));
  // A second, well-formed HOB with another key. Verifying Modulus below succeeds only if the first
  // one was taken.
  board.core.Hobs().AddPlatformKey(kRsa2048Guid, OtherKey().Rsa.Modulus);
  ASSERT_EQ(board.Start(), EFI_SUCCESS);
  Bytes M = Modulus;
  KeyHandle Given = Handle(kRsa2048Guid, M);
  EXPECT_EQ(board.service->VerifyKey(board.service, &kPlatformKeyGuid, &Given), EFI_SUCCESS);
}

TEST(ModuleStart, WithoutSmmNothingIsInstalled) {
  sim::smm::SmmCoreConfig Config;
  // The module is loaded outside SMM, so Start must return an error and its lookup must leave
  // service null.
  Config.in_smm = false;
  Board board(Config);
  EXPECT_TRUE(EFI_ERROR(board.Start()));
  EXPECT_EQ(board.service, nullptr);
}

}  // namespace
}  // namespace verifier_test
