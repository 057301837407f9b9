// Hash through the installed SignatureService: every GUID of the table against OpenSSL over
// several ranges, unsupported algorithms and bad range lists.
#include "VerifierBoard.h"

namespace verifier_test {
namespace {

// Name is the digest name handed to OpenSSL. Each NOPAD GUID shares its name with the plain one,
// so both must give the same standard digest.
struct HashCase {
  EFI_GUID Guid;
  const char* Name;
};
const HashCase kHashes[] = {
    {EFI_HASH_ALGORITHM_SHA1_GUID, "SHA-1"},     {EFI_HASH_ALGORITHM_SHA1_NOPAD_GUID, "SHA-1"},
    {EFI_HASH_ALGORITHM_SHA256_GUID, "SHA-256"}, {EFI_HASH_ALGORITHM_SHA256_NOPAD_GUID, "SHA-256"},
    {EFI_HASH_ALGORITHM_SHA384_GUID, "SHA-384"}, {EFI_HASH_ALGORITHM_SHA512_GUID, "SHA-512"},
};

class HashOperation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(board.Start(), EFI_SUCCESS);
    ASSERT_NE(board.service, nullptr);
  }
  Board board;
};

TEST_F(HashOperation, RangesAreOneMessageForEveryGuid) {
  // The ranges join into 1132 bytes. The joins at 1000 and 1003 fall inside a hash block for both
  // 64-byte and 128-byte block sizes, so a partly filled block has to carry over from one range to
  // the next.
  Bytes A(1000), B(3), C(129);
  for (size_t I = 0; I < A.size(); ++I) A[I] = (uint8_t)(I * 7);
  for (size_t I = 0; I < C.size(); ++I) C[I] = (uint8_t)(I ^ 0x5A);
  B = {1, 2, 3};
  Bytes All = A;
  All.insert(All.end(), B.begin(), B.end());
  All.insert(All.end(), C.begin(), C.end());
  // The null entry has length 0 and must be skipped without error. A null entry with a real length
  // is refused in the next test.
  const void* Ranges[] = {A.data(), B.data(), nullptr, C.data()};
  UINTN Lengths[] = {A.size(), B.size(), 0, C.size()};
  for (const HashCase& H : kHashes) {
    Bytes Expected = crypto_test::OpensslDigest(H.Name, All);
    // The buffer is 8 bytes longer than the digest, so an overrun shows: for SHA-1 the digest
    // fills bytes 0 to 19 and byte 20 must still be 0xEE.
    Bytes Out(Expected.size() + 8, 0xEE);
    ASSERT_EQ(board.service->Hash(board.service, &H.Guid, 4, Ranges, Lengths, Out.data()), EFI_SUCCESS) << H.Name;
    EXPECT_EQ(crypto_test::ToHex(Out.data(), Expected.size()), crypto_test::ToHex(Expected)) << H.Name;
    EXPECT_EQ(Out[Expected.size()], 0xEE) << "wrote past the digest";
  }
}

TEST_F(HashOperation, UnknownAlgorithmsAndBadRangesAreRefused) {
  uint8_t Out[64];
  const void* Ranges[] = {Out};
  UINTN Lengths[] = {4};
  const EFI_GUID Md5Like = {0x0AF7C79C, 0x65B5, 0x4319, {0xB0, 0xAE, 0x44, 0xEC, 0x48, 0x4E, 0x4A, 0xD7}};
  SignatureService* S = board.service;
  EXPECT_EQ(S->Hash(S, &Md5Like, 1, Ranges, Lengths, Out), EFI_UNSUPPORTED);
  // A key type GUID is well formed but names no hash, so the answer is unsupported and not an
  // invalid parameter.
  EXPECT_EQ(S->Hash(S, &kRsa2048Guid, 1, Ranges, Lengths, Out), EFI_UNSUPPORTED);
  EXPECT_EQ(S->Hash(S, nullptr, 1, Ranges, Lengths, Out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(S->Hash(S, &kSha256Guid, 1, nullptr, Lengths, Out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(S->Hash(S, &kSha256Guid, 1, Ranges, Lengths, nullptr), EFI_INVALID_PARAMETER);
  // Lengths[0] is 4, so this null pointer claims real bytes and the call must fail.
  const void* NullRange[] = {nullptr};
  EXPECT_EQ(S->Hash(S, &kSha256Guid, 1, NullRange, Lengths, Out), EFI_INVALID_PARAMETER);
  // No ranges: the digest of the empty message.
  ASSERT_EQ(S->Hash(S, &kSha256Guid, 0, nullptr, nullptr, Out), EFI_SUCCESS);
  EXPECT_EQ(crypto_test::ToHex(Out, 32), crypto_test::ToHex(crypto_test::OpensslDigest("SHA-256", {})));
}

// HashBlocks: the block digests and the range digest of one call, on the paths the module chose
// from the processor, against OpenSSL; the same refusals as Hash plus a bad block size.
TEST_F(HashOperation, HashBlocksGivesEveryBlockDigestAndTheRangeDigestInOnePass) {
  // 37 is odd, so code that hashes blocks in groups of 2, 4 or 8 still has a remainder to finish.
  Bytes Image(37 * 4096);
  // The I * 31 pattern repeats every 256 bytes and would make all blocks equal. Adding the block
  // index I >> 12 makes them differ, so digests stored in the wrong slot are noticed.
  for (size_t I = 0; I < Image.size(); ++I) Image[I] = (uint8_t)(I * 31 + (I >> 12));
  // Ranges inside the blocks' bytes, as the signed areas of a flash image are.
  const void* Ranges[] = {Image.data() + 100, Image.data() + 8192, Image.data()};
  // The first range covers bytes 100 to 5099 and crosses from block 0 into block 1. The last goes
  // back to offset 0, so the range digest must follow list order, not address order.
  UINTN Lengths[] = {5000, 70000, 24};
  Bytes Message;
  for (int I = 0; I < 3; ++I) {
    const uint8_t* R = static_cast<const uint8_t*>(Ranges[I]);
    Message.insert(Message.end(), R, R + Lengths[I]);
  }
  SignatureService* S = board.service;
  for (const HashCase& H : kHashes) {
    // Block digests are SHA-256 whatever algorithm hashes the ranges, so they take 37 * 32 = 1184
    // bytes, and byte 1184 is the guard.
    Bytes Digest(64, 0xEE), Blocks(37 * 32 + 1, 0xEE);
    ASSERT_EQ(S->HashBlocks(S, &H.Guid, 3, Ranges, Lengths, Digest.data(), Image.data(), 4096, 37, Blocks.data()),
              EFI_SUCCESS)
        << H.Name;
    Bytes Expected = crypto_test::OpensslDigest(H.Name, Message);
    EXPECT_EQ(crypto_test::ToHex(Digest.data(), Expected.size()), crypto_test::ToHex(Expected)) << H.Name;
    for (size_t I = 0; I < 37; ++I) {
      Bytes Block(Image.begin() + I * 4096, Image.begin() + (I + 1) * 4096);
      ASSERT_EQ(crypto_test::ToHex(Blocks.data() + 32 * I, 32),
                crypto_test::ToHex(crypto_test::OpensslDigest("SHA-256", Block)))
          << H.Name << " block " << I;
    }
    EXPECT_EQ(Blocks[37 * 32], 0xEE) << "wrote past the block digests";
  }
  // Blocks alone: no algorithm, ranges or digest.
  Bytes Blocks(32);
  ASSERT_EQ(S->HashBlocks(S, nullptr, 0, nullptr, nullptr, nullptr, Image.data() + 4096, 4096, 1, Blocks.data()),
            EFI_SUCCESS);
  EXPECT_EQ(crypto_test::ToHex(Blocks),
            crypto_test::ToHex(crypto_test::OpensslDigest("SHA-256", Bytes(Image.begin() + 4096, Image.begin() + 8192))));
  uint8_t Out[64];
  // Refusal must come before any block digest is written: two blocks would need 64 bytes and
  // Blocks holds 32.
  EXPECT_EQ(S->HashBlocks(S, &kSha256Guid, 3, Ranges, Lengths, Out, Image.data(), 1000, 2, Blocks.data()),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(S->HashBlocks(S, &kSha256Guid, 3, Ranges, Lengths, Out, nullptr, 4096, 2, Blocks.data()),
            EFI_INVALID_PARAMETER);
  // The block arguments are valid in this call and the next, so the bad algorithm or range list
  // alone must fail the whole call.
  EXPECT_EQ(S->HashBlocks(S, &kRsa2048Guid, 3, Ranges, Lengths, Out, Image.data(), 4096, 1, Blocks.data()),
            EFI_UNSUPPORTED);
  EXPECT_EQ(S->HashBlocks(S, &kSha256Guid, 3, nullptr, Lengths, Out, Image.data(), 4096, 1, Blocks.data()),
            EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace verifier_test
