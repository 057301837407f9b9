// The PKCS#1 v1.5 and PSS block checks: hand-built blocks for each rule, and OpenSSL signatures
// (including PSS with the 8-byte salt that VerifyPkcs1 uses, which no published vector has).
#include "TestSupport.h"

#include "firmware/crypto/Pkcs1.h"
#include "firmware/crypto/Rsa.h"

namespace crypto_test {
namespace {

// Both are whole DER elements, tag and length byte included, so Block appends them unchanged: 11
// bytes for SHA-256, 7 for SHA-1.
const Bytes kSha256Oid = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const Bytes kSha1Oid = {0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a};

Bytes TestDigest() {
  Bytes D(32);
  for (size_t I = 0; I < D.size(); ++I) D[I] = (uint8_t)(0x10 + I);
  return D;
}

// 00 01 FF*pad 00 30 L (30 L OID Params) 04 L Digest, padded to Size with FF when Pad < 0.
Bytes Block(size_t Size, const Bytes& Oid, const Bytes& Params, const Bytes& Digest, int Pad = -1) {
  // Lengths are written as single bytes, which is valid DER only below 128. The SHA-256 OID and a
  // NULL give 11 + 2 = 13 (0x0D), 15 bytes with the header.
  Bytes AlgId = {0x30, (uint8_t)(Oid.size() + Params.size())};
  AlgId.insert(AlgId.end(), Oid.begin(), Oid.end());
  AlgId.insert(AlgId.end(), Params.begin(), Params.end());
  // With a 32-byte digest this is 15 + 2 + 32 = 49 (0x31), so the whole DigestInfo takes 51 bytes.
  Bytes Info = {0x30, (uint8_t)(AlgId.size() + 2 + Digest.size())};
  Info.insert(Info.end(), AlgId.begin(), AlgId.end());
  Info.push_back(0x04);
  Info.push_back((uint8_t)Digest.size());
  Info.insert(Info.end(), Digest.begin(), Digest.end());
  // A Size of 256 leaves 256 - 3 - 51 = 202 padding bytes, the 3 being 00 01 and the separator.
  // Size is ignored when Pad is given; otherwise it must be at least Info.size() + 3, or the
  // unsigned subtraction wraps.
  size_t PadLen = Pad >= 0 ? (size_t)Pad : Size - 3 - Info.size();
  Bytes B = {0x00, 0x01};
  B.insert(B.end(), PadLen, 0xFF);
  B.push_back(0x00);
  B.insert(B.end(), Info.begin(), Info.end());
  return B;
}

EFI_STATUS Check(const Bytes& B, const Bytes& Digest) {
  return Pkcs1v15CheckBlock(B.data(), B.size(), Digest.data(), Digest.size());
}

TEST(Pkcs1v15Block, RulesOfThePaddingAndTheDigestInfo) {
  const Bytes D = TestDigest();
  const Bytes Null = {0x05, 0x00};
  Bytes WrongDigest = D;
  WrongDigest[31] ^= 1;
  Bytes Type2 = Block(256, kSha256Oid, Null, D);
  Type2[1] = 0x02;
  Bytes FirstNotZero = Block(256, kSha256Oid, Null, D);
  FirstNotZero[0] = 0x01;
  Bytes NoSeparator = Block(256, kSha256Oid, Null, D);
  // This is offset 204, after 2 header and 202 padding bytes. The FF run now ends at the 0x30 tag,
  // so the first other byte is not 00.
  NoSeparator[256 - 51 - 1] = 0xFF;  // the 00 before the 51-byte DigestInfo
  // Built one byte short so that the appended 00 brings it back to 256. The DigestInfo length
  // still says 49, which leaves that 00 outside it.
  Bytes Trailing = Block(255, kSha256Oid, Null, D);
  Trailing.push_back(0x00);
  Bytes LongFormLength = {0x00, 0x01};  // 30 81 31: long form where DER needs the short form
  LongFormLength.insert(LongFormLength.end(), 8, 0xFF);
  // Size 0 and Pad 0 give 00 01 00 and then the DigestInfo, so index 3 is the tag 0x30 and index 4
  // the length 0x31, where the copy below starts.
  Bytes Info = Block(0, kSha256Oid, Null, D, 0);
  LongFormLength.push_back(0x00);
  LongFormLength.push_back(0x30);
  LongFormLength.push_back(0x81);
  LongFormLength.insert(LongFormLength.end(), Info.begin() + 4, Info.end());  // from the length byte on
  Bytes ShortDigestInfo = Block(256, kSha256Oid, Null, Bytes(D.begin(), D.begin() + 20));

  // Digest is what the check is asked to match and may differ from the one inside Block. At the
  // limits, 8 padding bytes make a block of 2 + 8 + 1 + 51 = 62 bytes, and the short block has 2 +
  // 8 + 1 + 14 = 25.
  struct Case {
    const char* What;
    Bytes Block;
    Bytes Digest;
    EFI_STATUS Expected;
  } const kCases[] = {
      {"well-formed, NULL parameter", Block(256, kSha256Oid, Null, D), D, EFI_SUCCESS},
      {"NULL parameter absent", Block(256, kSha256Oid, {}, D), D, EFI_SUCCESS},
      {"algorithm identifier names another hash", Block(256, kSha1Oid, Null, D), D, EFI_SUCCESS},
      {"exactly 8 padding bytes", Block(0, kSha256Oid, Null, D, 8), D, EFI_SUCCESS},
      {"7 padding bytes", Block(0, kSha256Oid, Null, D, 7), D, EFI_SECURITY_VIOLATION},
      {"digest differs", Block(256, kSha256Oid, Null, D), WrongDigest, EFI_SECURITY_VIOLATION},
      {"block type 2", Type2, D, EFI_SECURITY_VIOLATION},
      {"byte 0 not zero", FirstNotZero, D, EFI_SECURITY_VIOLATION},
      {"no zero separator", NoSeparator, D, EFI_SECURITY_VIOLATION},
      {"byte after the OCTET STRING", Trailing, D, EFI_SECURITY_VIOLATION},
      {"malformed NULL", Block(256, kSha256Oid, {0x05, 0x01, 0x00}, D), D, EFI_SECURITY_VIOLATION},
      {"other parameter than NULL", Block(256, kSha256Oid, {0x04, 0x00}, D), D, EFI_SECURITY_VIOLATION},
      {"OCTET STRING shorter than the digest", ShortDigestInfo, D, EFI_SECURITY_VIOLATION},
      {"non-minimal length encoding", LongFormLength, D, EFI_SECURITY_VIOLATION},
      {"block shorter than 27 bytes", Block(0, kSha1Oid, {}, Bytes(1, 0x42), 8), Bytes(1, 0x42),
       EFI_SECURITY_VIOLATION},
      {"empty block", Bytes(), D, EFI_SECURITY_VIOLATION},
  };
  for (const Case& C : kCases) EXPECT_EQ(Check(C.Block, C.Digest), C.Expected) << C.What;
}

// Cuts of up to 205 bytes lose the whole DigestInfo, longer ones only its tail. Even 255 bytes,
// one short of the full block, must be refused.
TEST(Pkcs1v15Block, TruncatedBlocksNeverReadPastTheEnd) {
  const Bytes D = TestDigest();
  Bytes Full = Block(256, kSha256Oid, {0x05, 0x00}, D);
  for (size_t Size = 0; Size < Full.size(); ++Size) {
    // Exact-size heap copies so that a read past the end shows under AddressSanitizer.
    std::vector<uint8_t> Part(Full.begin(), Full.begin() + Size);
    EXPECT_EQ(Check(Part, D), EFI_SECURITY_VIOLATION) << Size;
  }
}

// OpenSSL signs; our RSA operation and block checks verify.
class SignedByOpenssl : public ArenaTest {
 protected:
  // Key generation is slow, so both keys are made once and shared by the tests of the suite, which
  // only read them.
  static void SetUpTestSuite() {
    Key2048 = MakeRsaKey(2048);
    Key1025 = MakeRsaKey(1025);  // emBits = 1024: the encoded message is one byte shorter than k
  }
  static void TearDownTestSuite() {
    FreeRsaKey(Key2048);
    FreeRsaKey(Key1025);
  }
  // Returns the block at its full k bytes, or an empty vector when the operation refuses. The
  // exponent is fixed at 65537 and not taken from Key, so keys must be made with MakeRsaKey's
  // default. 512 output bytes cover moduli up to 4096 bits.
  static Bytes Decrypt(const RsaKey& Key, const Bytes& Sig) {
    Bytes Out(512);
    UINTN Size = 0;
    static const uint8_t kE[] = {1, 0, 1};
    if (!RsaPublicOperation(Key.Modulus.data(), Key.Modulus.size(), kE, 3, Sig.data(), Sig.size(), Out.data(),
                            Out.size(), &Size)) {
      return {};
    }
    Out.resize(Size);
    return Out;
  }
  static RsaKey Key2048, Key1025;
};
RsaKey SignedByOpenssl::Key2048, SignedByOpenssl::Key1025;

TEST_F(SignedByOpenssl, Pkcs1v15ForEveryHash) {
  for (const char* Name : {"SHA-1", "SHA-256", "SHA-384", "SHA-512"}) {
    Bytes Digest = OpensslDigest(Name, {'a', 'b', 'c'});
    Bytes Block = Decrypt(Key2048, OpensslSign(Key2048, OpensslMd(Name), Digest, false, 0));
    ASSERT_EQ(Block.size(), 256u);
    EXPECT_EQ(Check(Block, Digest), EFI_SUCCESS) << Name;
    Digest[0] ^= 0x80;
    EXPECT_EQ(Check(Block, Digest), EFI_SECURITY_VIOLATION) << Name;
  }
}

TEST_F(SignedByOpenssl, PssWithSaltLength8) {
  for (const RsaKey* Key : {&Key2048, &Key1025}) {
    for (const char* Name : {"SHA-1", "SHA-256", "SHA-384", "SHA-512"}) {
      Bytes Digest = OpensslDigest(Name, {'x'});
      // For 1025 bits the encoded message has 128 bytes and the block 129, so the block starts
      // with a zero byte. For 2048 bits both have 256.
      Bytes Sig = OpensslSign(*Key, OpensslMd(Name), Digest, true, 8);
      ASSERT_FALSE(Sig.empty());
      Bytes Block = Decrypt(*Key, Sig);
      ASSERT_FALSE(Block.empty());
      auto Pss = [&](const Bytes& B, const Bytes& Dg, UINTN Salt, UINTN Bits) {
        return PssCheckBlock(B.data(), B.size(), Bits, Dg.data(), Dg.size(), Salt);
      };
      SCOPED_TRACE(std::string(Name) + " " + std::to_string(Key->Bits) + " bits");
      EXPECT_EQ(Pss(Block, Digest, 8, Key->Bits), EFI_SUCCESS);
      // With salt 7 the 01 that ends the zero padding is expected one byte later, so the real 01
      // lands where a zero must be. Salt 20 expects it 12 bytes earlier, among the zeros.
      EXPECT_EQ(Pss(Block, Digest, 7, Key->Bits), EFI_SECURITY_VIOLATION);
      EXPECT_EQ(Pss(Block, Digest, 20, Key->Bits), EFI_SECURITY_VIOLATION);
      Bytes Other = Digest;
      Other.back() ^= 1;
      EXPECT_EQ(Pss(Block, Other, 8, Key->Bits), EFI_SECURITY_VIOLATION);
      Bytes Trailer = Block;
      Trailer.back() ^= 0xBC ^ 0xBD;
      EXPECT_EQ(Pss(Trailer, Digest, 8, Key->Bits), EFI_SECURITY_VIOLATION);
      Bytes Truncated(Digest.begin(), Digest.end() - 1);
      EXPECT_EQ(Pss(Block, Truncated, 8, Key->Bits), EFI_SECURITY_VIOLATION) << "no hash has this length";
      EXPECT_EQ(Pss(Bytes(Block.begin(), Block.end() - 1), Digest, 8, Key->Bits), EFI_SECURITY_VIOLATION);
    }
  }
}

TEST(PssBlock, TopBitAboveTheEncodedMessageMustBeZero) {
  // A 2048-bit modulus leaves emBits = 2047: the top bit of the first byte is outside EM.
  Bytes Block(256, 0);
  Block.back() = 0xBC;
  Block[0] = 0x80;
  Bytes D(32, 1);
  EXPECT_EQ(PssCheckBlock(Block.data(), Block.size(), 2048, D.data(), D.size(), 8), EFI_SECURITY_VIOLATION);
  // A 32-byte hash, a 300-byte salt and the fixed bytes 01 and BC need 334 bytes, more than the
  // 256 of the block.
  EXPECT_EQ(PssCheckBlock(Block.data(), Block.size(), 2048, D.data(), D.size(), 300), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(PssCheckBlock(nullptr, 0, 2048, D.data(), D.size(), 8), EFI_SECURITY_VIOLATION);
}

}  // namespace
}  // namespace crypto_test
