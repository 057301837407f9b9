// Digests against NIST CAVP (ShortMsg, LongMsg, Monte), the RFC 1321 vectors and OpenSSL, on the
// portable path and on the SHA extensions path.
#include "TestSupport.h"

#include <algorithm>
#include <random>
#include <sstream>

#include "firmware/crypto/Hash.h"

namespace crypto_test {
namespace {

struct Algorithm {
  HASH_ALGORITHM Id;
  const char* Name;     // OpenSSL name
  const char* Prefix;   // CAVP file prefix
};
const Algorithm kAlgorithms[] = {
    {HashSha1, "SHA-1", "SHA1"},       {HashSha256, "SHA-256", "SHA256"}, {HashSha384, "SHA-384", "SHA384"},
    {HashSha512, "SHA-512", "SHA512"}, {HashMd5, "MD5", nullptr},
};

// One "Key = Value" record of a CAVP response file.
struct Record {
  std::string Len, Msg, Md, Seed;
};

// CAVP .rsp: comment lines '#', section lines '[L = n]', records of "Len/Msg/MD" lines (or
// "Seed" then "COUNT/MD" for Monte), separated by blank lines.
std::vector<Record> ReadRsp(const std::string& Path) {
  std::string Text;
  std::vector<Record> Records;
  if (!ReadFile(Path, &Text)) return Records;
  std::istringstream In(Text);
  std::string Line;
  Record Current;
  auto Flush = [&] {
    if (!Current.Md.empty()) Records.push_back(Current);
    Current.Len.clear();
    Current.Msg.clear();
    Current.Md.clear();
  };
  while (std::getline(In, Line)) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    size_t Eq = Line.find(" = ");
    if (Line.empty() || Line[0] == '#' || Line[0] == '[' || Eq == std::string::npos) {
      Flush();
      continue;
    }
    std::string Key = Line.substr(0, Eq), Value = Line.substr(Eq + 3);
    if (Key == "Len") Current.Len = Value;
    else if (Key == "Msg") Current.Msg = Value;
    else if (Key == "MD") Current.Md = Value;
    else if (Key == "Seed") Current.Seed = Value;
  }
  Flush();
  return Records;
}

Bytes Digest(HASH_ALGORITHM Id, const Bytes& Data) {
  Bytes Out(HashDigestSize(Id));
  EXPECT_TRUE(HashAll(Id, Data.data(), Data.size(), Out.data()));
  return Out;
}

// Parameter: algorithm index and whether the SHA extensions path is on.
class HashVectors : public ::testing::TestWithParam<std::tuple<int, bool>> {
 protected:
  void SetUp() override {
    Alg = kAlgorithms[std::get<0>(GetParam())];
    bool Fast = std::get<1>(GetParam());
    if (Fast && !CpuHasShaExtensions()) GTEST_SKIP() << "CPU without SHA extensions";
    HashUseShaExtensions(Fast);
  }
  void TearDown() override { HashUseShaExtensions(FALSE); }
  void CheckMessages(const std::string& File) {
    std::vector<Record> Records = ReadRsp(TestDataPath("nist/" + std::string(Alg.Prefix) + File));
    ASSERT_FALSE(Records.empty()) << "missing " << File;
    for (const Record& R : Records) {
      Bytes Msg = FromHex(R.Msg);
      Msg.resize(std::stoul(R.Len) / 8);  // "Len = 0" comes with "Msg = 00"
      ASSERT_EQ(ToHex(Digest(Alg.Id, Msg)), R.Md) << Alg.Name << " Len = " << R.Len;
    }
  }
  Algorithm Alg{};
};

// The CAVP files exist for the four SHA algorithms (the first four rows).
class CavpVectors : public HashVectors {};

TEST_P(CavpVectors, CavpShortMessages) { CheckMessages("ShortMsg.rsp"); }
TEST_P(CavpVectors, CavpLongMessages) { CheckMessages("LongMsg.rsp"); }

// CAVP Monte Carlo: MD0 = MD1 = MD2 = Seed; MDi = H(MDi-3 || MDi-2 || MDi-1) for i = 3..1002;
// the checkpoint is MD1002, which seeds the next of the 100 rounds.
TEST_P(CavpVectors, CavpMonteCarlo) {
  std::vector<Record> Records = ReadRsp(TestDataPath("nist/" + std::string(Alg.Prefix) + "Monte.rsp"));
  ASSERT_EQ(Records.size(), 100u);
  Bytes Seed = FromHex(Records[0].Seed);
  for (const Record& R : Records) {
    Bytes A = Seed, B = Seed, C = Seed;
    for (int I = 3; I < 1003; ++I) {
      Bytes M = A;
      M.insert(M.end(), B.begin(), B.end());
      M.insert(M.end(), C.begin(), C.end());
      A = B;
      B = C;
      C = Digest(Alg.Id, M);
    }
    Seed = C;
    ASSERT_EQ(ToHex(Seed), R.Md);
  }
}

// Random data fed in random pieces, for every length around the block and length-field edges.
TEST_P(HashVectors, PiecewiseUpdatesMatchOpenssl) {
  std::mt19937 Rng(1234);
  for (size_t Size = 0; Size < 300; ++Size) {
    Bytes Data(Size);
    for (auto& B : Data) B = (uint8_t)Rng();
    HASH_CONTEXT Ctx;
    ASSERT_TRUE(HashInit(&Ctx, Alg.Id));
    size_t Pos = 0;
    while (Pos < Size) {
      size_t Piece = std::min<size_t>(Size - Pos, Rng() % 150);
      HashUpdate(&Ctx, Data.data() + Pos, Piece);
      Pos += Piece;
    }
    Bytes Out(HashDigestSize(Alg.Id));
    HashFinal(&Ctx, Out.data());
    ASSERT_EQ(ToHex(Out), ToHex(OpensslDigest(Alg.Name, Data))) << Alg.Name << " size " << Size;
  }
}

std::string ParamName(const ::testing::TestParamInfo<std::tuple<int, bool>>& Info) {
  std::string N = kAlgorithms[std::get<0>(Info.param)].Name;
  N.erase(std::remove(N.begin(), N.end(), '-'), N.end());
  return N + (std::get<1>(Info.param) ? "_ShaExtensions" : "_Portable");
}
INSTANTIATE_TEST_SUITE_P(Sha, CavpVectors, ::testing::Combine(::testing::Range(0, 4), ::testing::Bool()), ParamName);
INSTANTIATE_TEST_SUITE_P(All, HashVectors, ::testing::Combine(::testing::Range(0, 5), ::testing::Bool()), ParamName);

// HashUpdateWithBlockDigests on every path (portable, SHA extensions, AVX-512 16 blocks at a
// time, and both together, where the context's stream runs interleaved with the blocks), against
// OpenSSL's digest of each block and of the whole context message.
enum class Paths { Portable, ShaExtensions, Avx512, Both };

class BlockDigests : public ::testing::TestWithParam<Paths> {
 protected:
  void SetUp() override {
    Paths P = GetParam();
    bool Sha = P == Paths::ShaExtensions || P == Paths::Both;
    bool Avx = P == Paths::Avx512 || P == Paths::Both;
    if (Sha && !CpuHasShaExtensions()) GTEST_SKIP() << "CPU without SHA extensions";
    if (Avx && !CpuHasAvx512()) GTEST_SKIP() << "CPU without AVX-512";
    HashUseShaExtensions(Sha);
    HashUseAvx512(Avx);
  }
  void TearDown() override {
    HashUseShaExtensions(FALSE);
    HashUseAvx512(FALSE);
  }
};

struct BlockCase {
  const char* Name;
  HASH_ALGORITHM Stream;      // algorithm of the context
  size_t Buffered;            // bytes given to the context before the call
  std::vector<size_t> Ranges;  // lengths of the ranges of the call
  size_t BlockSize;
  size_t BlockCount;
};

const BlockCase kBlockCases[] = {
    {"full batch, stream longer than the blocks", HashSha256, 0, {70000, 3, 64, 1000001}, 4096, 16},
    {"one lane, stream shorter than the blocks", HashSha256, 17, {5, 59}, 4096, 1},
    {"partial last batch", HashSha256, 63, {1, 119, 120, 55, 56, 0, 300}, 4096, 19},
    {"many small blocks", HashSha256, 0, {64 * 77}, 64, 35},
    {"block size 128, stream ends on a block", HashSha256, 32, {32, 64 * 500}, 128, 48},
    {"stream under one block", HashSha256, 10, {20, 0, 13}, 4096, 17},
    {"no blocks", HashSha256, 5, {4000}, 4096, 0},
    {"no ranges", HashSha256, 40, {}, 256, 3},
    {"SHA-384 context", HashSha384, 100, {9000, 77}, 4096, 20},
    {"SHA-1 context", HashSha1, 0, {64 * 300 + 1}, 4096, 16},
};

TEST_P(BlockDigests, MatchOpensslForEveryShapeOfCall) {
  std::mt19937 Rng(99);
  for (const BlockCase& C : kBlockCases) {
    Bytes Head(C.Buffered);
    for (auto& B : Head) B = (uint8_t)Rng();
    std::vector<Bytes> Ranges;
    for (size_t Length : C.Ranges) {
      Bytes R(Length);
      for (auto& B : R) B = (uint8_t)Rng();
      Ranges.push_back(R);
    }
    Bytes Blocks(C.BlockSize * C.BlockCount);
    for (auto& B : Blocks) B = (uint8_t)Rng();
    std::vector<const void*> Addresses;
    std::vector<UINTN> Lengths;
    Bytes Message = Head;
    for (const Bytes& R : Ranges) {
      Addresses.push_back(R.data());
      Lengths.push_back(R.size());
      Message.insert(Message.end(), R.begin(), R.end());
    }
    HASH_CONTEXT Ctx;
    ASSERT_TRUE(HashInit(&Ctx, C.Stream));
    HashUpdate(&Ctx, Head.data(), Head.size());
    Bytes Digests(32 * C.BlockCount + 32, 0xEE);
    ASSERT_TRUE(HashUpdateWithBlockDigests(&Ctx, Ranges.size(), Addresses.data(), Lengths.data(), Blocks.data(),
                                           C.BlockSize, C.BlockCount, Digests.data()))
        << C.Name;
    // The context goes on as after HashUpdate: one more piece, then the digest.
    const uint8_t Tail[3] = {1, 2, 3};
    HashUpdate(&Ctx, Tail, sizeof Tail);
    Message.insert(Message.end(), Tail, Tail + sizeof Tail);
    Bytes Out(HashDigestSize(C.Stream));
    HashFinal(&Ctx, Out.data());
    const char* Names[] = {"SHA-1", "SHA-256", "SHA-384", "SHA-512"};
    EXPECT_EQ(ToHex(Out), ToHex(OpensslDigest(Names[C.Stream], Message))) << C.Name;
    for (size_t I = 0; I < C.BlockCount; ++I) {
      Bytes Block(Blocks.begin() + I * C.BlockSize, Blocks.begin() + (I + 1) * C.BlockSize);
      ASSERT_EQ(ToHex(Digests.data() + 32 * I, 32), ToHex(OpensslDigest("SHA-256", Block))) << C.Name << " block " << I;
    }
    EXPECT_EQ(Digests[32 * C.BlockCount], 0xEE) << C.Name << ": written past the last digest";
  }
}

TEST_P(BlockDigests, RefuseMissingPointersAndBadBlockSizes) {
  uint8_t Data[256] = {};
  uint8_t Out[64];
  const void* Addresses[] = {Data};
  const UINTN Lengths[] = {sizeof Data};
  const void* NullRange[] = {nullptr};
  HASH_CONTEXT Ctx;
  ASSERT_TRUE(HashInit(&Ctx, HashSha256));
  EXPECT_FALSE(HashUpdateWithBlockDigests(&Ctx, 1, Addresses, Lengths, Data, 100, 2, Out));
  EXPECT_FALSE(HashUpdateWithBlockDigests(&Ctx, 1, Addresses, Lengths, Data, 0, 1, Out));
  EXPECT_FALSE(HashUpdateWithBlockDigests(&Ctx, 1, Addresses, Lengths, nullptr, 64, 1, Out));
  EXPECT_FALSE(HashUpdateWithBlockDigests(&Ctx, 1, Addresses, Lengths, Data, 64, 1, nullptr));
  EXPECT_FALSE(HashUpdateWithBlockDigests(nullptr, 1, Addresses, Lengths, Data, 64, 1, Out));
  EXPECT_FALSE(HashUpdateWithBlockDigests(&Ctx, 1, NullRange, Lengths, Data, 64, 1, Out));
  // Nothing reached the context: its digest is still that of the empty message.
  HashFinal(&Ctx, Out);
  EXPECT_EQ(ToHex(Out, 32), ToHex(OpensslDigest("SHA-256", Bytes())));
  // Blocks alone need no context.
  ASSERT_TRUE(HashUpdateWithBlockDigests(nullptr, 0, nullptr, nullptr, Data, 128, 2, Out));
  EXPECT_EQ(ToHex(Out + 32, 32), ToHex(OpensslDigest("SHA-256", Bytes(Data + 128, Data + 256))));
}

std::string PathName(const ::testing::TestParamInfo<Paths>& Info) {
  const char* Names[] = {"Portable", "ShaExtensions", "Avx512", "ShaExtensionsAndAvx512"};
  return Names[(int)Info.param];
}
INSTANTIATE_TEST_SUITE_P(Paths, BlockDigests,
                         ::testing::Values(Paths::Portable, Paths::ShaExtensions, Paths::Avx512, Paths::Both), PathName);

// RFC 1321 appendix A.5, as published in the test-data file (same record format).
TEST(Md5, Rfc1321Vectors) {
  std::vector<Record> Records = ReadRsp(TestDataPath("nist/md5_rfc-1321.txt"));
  ASSERT_EQ(Records.size(), 7u);
  for (const Record& R : Records) {
    Bytes Msg = FromHex(R.Msg);
    Msg.resize(std::stoul(R.Len) / 8);
    EXPECT_EQ(ToHex(Digest(HashMd5, Msg)), R.Md) << "Len = " << R.Len;
  }
}

TEST(HashInterface, SizesAndUnknownAlgorithms) {
  const std::pair<HASH_ALGORITHM, UINTN> kSizes[] = {
      {HashSha1, 20}, {HashSha256, 32}, {HashSha384, 48}, {HashSha512, 64}, {HashMd5, 16}, {(HASH_ALGORITHM)5, 0}};
  for (auto [Id, Size] : kSizes) EXPECT_EQ(HashDigestSize(Id), Size) << Id;
  HASH_CONTEXT Ctx;
  EXPECT_FALSE(HashInit(&Ctx, (HASH_ALGORITHM)7));
  uint8_t Out[64];
  EXPECT_FALSE(HashAll((HASH_ALGORITHM)-1, "x", 1, Out));
  EXPECT_FALSE(HashAll(HashSha256, nullptr, 1, Out));
  EXPECT_TRUE(HashAll(HashSha256, nullptr, 0, Out));
}

}  // namespace
}  // namespace crypto_test
