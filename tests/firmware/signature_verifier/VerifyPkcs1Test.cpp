// VerifyPkcs1 through the installed SignatureService: flags, parameter checks, v1.5 and PSS
// (8-byte salt) signatures made by OpenSSL, the padding-length rule, and the arena after a call.
#include "VerifierBoard.h"

#include <cpuid.h>
#include <openssl/rsa.h>

namespace verifier_test {
namespace {

// Checks the verdicts on RSA-2048 signatures by having OpenSSL or RawSign sign a block and handing
// the result to the module's service. SetUp starts a board and signs one SHA-256 digest both ways;
// Verify then builds handles from the fixture's current Modulus and Digest, so a test changes the
// input by assigning Digest before the call. Arguments that cannot be used give
// EFI_INVALID_PARAMETER, while a signature that does not verify gives EFI_SECURITY_VIOLATION. The
// CPUID test stands outside the fixture because it must set up the processor before its board
// starts.
class VerifyPkcs1 : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests use board.service without
  // checking it again.
  void SetUp() override {
    ASSERT_EQ(board.Start(), EFI_SUCCESS);
    ASSERT_NE(board.service, nullptr);
    Modulus = Key().Rsa.Modulus;
    Digest = crypto_test::OpensslDigest("SHA-256", {'c', 'a', 'p'});
    V15 = crypto_test::OpensslSign(Key().Rsa, EVP_sha256(), Digest, false, 0);
    Pss = crypto_test::OpensslSign(Key().Rsa, EVP_sha256(), Digest, true, 8);
  }
  // Sig.size() goes through as it is, so vectors of 255 or 257 bytes exercise the length rule.
  // Null pointers and altered handles cannot be expressed here; those tests call the service
  // directly.
  EFI_STATUS Verify(const Bytes& Sig, UINT32 Flags, const EFI_GUID& DigestGuid = kSha256Guid) {
    KeyHandle PublicKey = Handle(kRsa2048Guid, Modulus);
    KeyHandle D = Handle(DigestGuid, Digest);
    return board.service->VerifyPkcs1(board.service, &PublicKey, &D, Sig.data(), Sig.size(), Flags);
  }
  Board board;
  Bytes Modulus, Digest, V15, Pss;
};

TEST_F(VerifyPkcs1, FlagsSelectTheEncoding) {
  EXPECT_EQ(Verify(V15, SIGNATURE_PKCS1_V15), EFI_SUCCESS);
  EXPECT_EQ(Verify(Pss, SIGNATURE_PKCS1_PSS), EFI_SUCCESS);
  EXPECT_EQ(Verify(V15, 3), EFI_SUCCESS) << "both bits: PKCS#1 v1.5";
  EXPECT_EQ(Verify(Pss, 3), EFI_SECURITY_VIOLATION) << "both bits: PKCS#1 v1.5, so PSS does not verify";
  EXPECT_EQ(Verify(V15, SIGNATURE_PKCS1_PSS), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Verify(Pss, SIGNATURE_PKCS1_V15), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Verify(V15, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Verify(V15, 4), EFI_INVALID_PARAMETER);
}

TEST_F(VerifyPkcs1, PssSaltOtherThan8IsRefused) {
  // Each signature is well-formed PSS over the right digest, so the salt length alone causes the
  // refusal, even at 32, the SHA-256 digest size.
  for (int Salt : {0, 20, 32}) {
    EXPECT_EQ(Verify(crypto_test::OpensslSign(Key().Rsa, EVP_sha256(), Digest, true, Salt), SIGNATURE_PKCS1_PSS),
              EFI_SECURITY_VIOLATION)
        << "salt " << Salt;
  }
}

TEST_F(VerifyPkcs1, Sha1DigestsAre20Bytes) {
  // Verify reads this member, and V15 and Pss were made over the old digest, so the test signs
  // again.
  Digest = crypto_test::OpensslDigest("SHA-1", {'c', 'a', 'p'});
  Bytes Sig = crypto_test::OpensslSign(Key().Rsa, EVP_sha1(), Digest, false, 0);
  EXPECT_EQ(Verify(Sig, SIGNATURE_PKCS1_V15, kSha1Guid), EFI_SUCCESS);
  // Under any other digest GUID the digest is taken as 32 bytes, which this handle does not hold.
  EXPECT_EQ(Verify(Sig, SIGNATURE_PKCS1_V15, kSha256Guid), EFI_INVALID_PARAMETER);
  Bytes PssSig = crypto_test::OpensslSign(Key().Rsa, EVP_sha1(), Digest, true, 8);
  EXPECT_EQ(Verify(PssSig, SIGNATURE_PKCS1_PSS, kSha1Guid), EFI_SUCCESS);
}

TEST_F(VerifyPkcs1, BadSignaturesAreSecurityViolations) {
  Bytes Flipped = V15;
  Flipped[100] ^= 0x01;
  Bytes Short(V15.begin() + 1, V15.end());
  Bytes Long = V15;
  // A leading zero leaves the integer unchanged, so only the length of 257 can make this one fail.
  Long.insert(Long.begin(), 0x00);
  // RSA needs a signature value below the modulus. The modulus itself is the smallest value out of
  // range, and its 256 bytes pass the length rule.
  Bytes AboveModulus = Modulus;
  Bytes OtherDigest = Digest;
  OtherDigest[0] ^= 1;
  EXPECT_EQ(Verify(Flipped, SIGNATURE_PKCS1_V15), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Verify(Short, SIGNATURE_PKCS1_V15), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Verify(Long, SIGNATURE_PKCS1_V15), EFI_SECURITY_VIOLATION) << "a signature is exactly 256 bytes";
  EXPECT_EQ(Verify(AboveModulus, SIGNATURE_PKCS1_V15), EFI_SECURITY_VIOLATION);
  // Done last, because every later Verify call uses the new digest and the refusals above must not
  // depend on it.
  Digest = OtherDigest;
  EXPECT_EQ(Verify(V15, SIGNATURE_PKCS1_V15), EFI_SECURITY_VIOLATION);
}

TEST_F(VerifyPkcs1, MissingOrWrongArgumentsAreInvalidParameters) {
  // Both handles are valid, and each call below spoils one argument, so the status can be traced
  // to that argument.
  KeyHandle PublicKey = Handle(kRsa2048Guid, Modulus);
  KeyHandle D = Handle(kSha256Guid, Digest);
  SignatureService* S = board.service;
  EXPECT_EQ(S->VerifyPkcs1(S, nullptr, &D, V15.data(), 256, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(S->VerifyPkcs1(S, &PublicKey, nullptr, V15.data(), 256, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(S->VerifyPkcs1(S, &PublicKey, &D, nullptr, 256, 1), EFI_INVALID_PARAMETER);
  KeyHandle X509Key = Handle(kX509Guid, Modulus);
  EXPECT_EQ(S->VerifyPkcs1(S, &X509Key, &D, V15.data(), 256, 1), EFI_INVALID_PARAMETER) << "key must be RSA-2048";
  KeyHandle ShortKey = PublicKey;
  ShortKey.Length = 255;
  EXPECT_EQ(S->VerifyPkcs1(S, &ShortKey, &D, V15.data(), 256, 1), EFI_INVALID_PARAMETER);
  KeyHandle NoBytes = PublicKey;
  NoBytes.Bytes = nullptr;
  EXPECT_EQ(S->VerifyPkcs1(S, &NoBytes, &D, V15.data(), 256, 1), EFI_INVALID_PARAMETER);
}

// 00 01 FF*Pad 00 DigestInfo filling exactly 256 bytes: the algorithm identifier's OID (read
// but not compared) takes up the room the padding leaves.
Bytes BlockWithPadding(size_t Pad, const Bytes& Digest) {
  // With Pad 8 and a 32-byte digest, InfoSize is 245, AlgIdSize 208 and OidSize 202. The length
  // bytes are then 242, 205 and 202, all within the 128 to 255 that the one-byte 81 form encodes
  // in DER.
  const size_t InfoSize = 256 - 3 - Pad;
  const size_t AlgIdSize = InfoSize - 3 - 2 - Digest.size();  // outer header 30 81 LL; 04 20
  const size_t OidSize = AlgIdSize - 3 - 3;                   // 30 81 LL; 06 81 LL
  Bytes B = {0x00, 0x01};
  B.insert(B.end(), Pad, 0xFF);
  B.push_back(0x00);
  Bytes Info = {0x30, 0x81, (uint8_t)(InfoSize - 3), 0x30, 0x81, (uint8_t)(AlgIdSize - 3),
                0x06, 0x81, (uint8_t)OidSize};
  Info.insert(Info.end(), OidSize, 0x2A);
  Info.push_back(0x04);
  Info.push_back((uint8_t)Digest.size());
  Info.insert(Info.end(), Digest.begin(), Digest.end());
  B.insert(B.end(), Info.begin(), Info.end());
  return B;
}

TEST_F(VerifyPkcs1, SevenPaddingBytesAreRefusedEightAccepted) {
  Bytes Eight = BlockWithPadding(8, Digest), Seven = BlockWithPadding(7, Digest);
  ASSERT_EQ(Eight.size(), 256u);
  ASSERT_EQ(Seven.size(), 256u);
  // Going from eight to seven padding bytes only grows the OID from 202 to 203 bytes, so the two
  // verdicts differ by the padding count alone.
  EXPECT_EQ(Verify(RawSign(Key(), Eight), SIGNATURE_PKCS1_V15), EFI_SUCCESS);
  EXPECT_EQ(Verify(RawSign(Key(), Seven), SIGNATURE_PKCS1_V15), EFI_SECURITY_VIOLATION);
}

TEST_F(VerifyPkcs1, ArenaIsEmptyAndClearAfterEveryCall) {
  for (const Bytes* Sig : {&V15, &Pss}) {
    Verify(*Sig, Sig == &V15 ? SIGNATURE_PKCS1_V15 : SIGNATURE_PKCS1_PSS);
    const ArenaHead* Head = board.Arena();
    ASSERT_NE(Head, nullptr) << "working arena not found in SMRAM";
    EXPECT_EQ(Head->TableTop, Head->TableEnd) << "blocks left allocated";
    // The mark outlasts the clearing, which lets the test tell a used and wiped arena from one
    // never touched.
    EXPECT_GT(Head->HighWater, 128u) << "the verification used the arena";
    EXPECT_LE(Head->HighWater, 0x10000u);
    auto* Data = reinterpret_cast<const uint8_t*>(Head);
    // The scan starts past the header, whose marks are not zero, and 0x10000 counts from the start
    // of the header.
    for (size_t I = sizeof(ArenaHead); I < 0x10000; ++I) ASSERT_EQ(Data[I], 0) << "arena byte " << I << " not cleared";
  }
}

}  // namespace
}  // namespace verifier_test

namespace verifier_test {
namespace {

// The module picks the SHA extensions and MULX/ADX paths from the simulated CPU's CPUID leaf 7;
// with the host's own leaf 7 they are taken and give the same verdicts.
TEST(CpuPaths, FastPathsFromCpuidGiveTheSameResults) {
  unsigned A, B, C, D;
  if (!__get_cpuid_count(7, 0, &A, &B, &C, &D)) GTEST_SKIP() << "no CPUID leaf 7";
  Board board;
  // Bits 29, 19 and 8 of EBX are SHA, ADX and BMI2 (which has MULX). Masking with the host's value
  // avoids offering an instruction the host lacks.
  board.machine.Processor().SetCpuid(7, 0, {0, B & ((1u << 29) | (1u << 19) | (1u << 8)), 0, 0});
  ASSERT_EQ(board.Start(), EFI_SUCCESS);
  Bytes Modulus = Key().Rsa.Modulus;
  Bytes Digest = crypto_test::OpensslDigest("SHA-256", {'f', 'a', 's', 't'});
  KeyHandle PublicKey = Handle(kRsa2048Guid, Modulus);
  KeyHandle D256 = Handle(kSha256Guid, Digest);
  for (bool Pss : {false, true}) {
    Bytes Sig = crypto_test::OpensslSign(Key().Rsa, EVP_sha256(), Digest, Pss, 8);
    EXPECT_EQ(board.service->VerifyPkcs1(board.service, &PublicKey, &D256, Sig.data(), Sig.size(), Pss ? 2 : 1),
              EFI_SUCCESS);
  }
  // 3000 bytes are 46 blocks of 64 plus 56 left over. The end marker and 8-byte length no longer
  // fit beside those 56, so padding spills into an extra block.
  Bytes Message(3000, 0x61);
  const void* Ranges[] = {Message.data()};
  UINTN Lengths[] = {Message.size()};
  for (auto [Guid, Name] : {std::pair{kSha1Guid, "SHA-1"}, std::pair{kSha256Guid, "SHA-256"}}) {
    // Sized for SHA-256; SHA-1 gives 20 bytes, so the comparison stops at Expected.size().
    uint8_t Out[32];
    ASSERT_EQ(board.service->Hash(board.service, &Guid, 1, Ranges, Lengths, Out), EFI_SUCCESS);
    Bytes Expected = crypto_test::OpensslDigest(Name, Message);
    EXPECT_EQ(crypto_test::ToHex(Out, Expected.size()), crypto_test::ToHex(Expected)) << Name;
  }
}

}  // namespace
}  // namespace verifier_test
