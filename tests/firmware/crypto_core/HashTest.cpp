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
