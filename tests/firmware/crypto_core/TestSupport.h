// Helpers shared by the crypto core tests: hex, test-vector files, a working arena per test,
// and OpenSSL as the independent oracle.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/crypto/CryptoArena.h"

namespace crypto_test {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& Hex);
std::string ToHex(const uint8_t* Data, size_t Size);
inline std::string ToHex(const Bytes& B) { return ToHex(B.data(), B.size()); }
std::string TestDataPath(const std::string& Relative);
bool ReadFile(const std::string& Path, std::string* Contents);
// AVX-512 F and BW, with the system keeping the ZMM state.
bool CpuHasAvx512();
bool CpuHasShaExtensions();
bool CpuHasMulxAdx();

// OpenSSL digest by name ("SHA-1", "SHA-224", "SHA-256", "SHA-384", "SHA-512", "MD5").
Bytes OpensslDigest(const std::string& Name, const Bytes& Data);
const EVP_MD* OpensslMd(const std::string& Name);

// An RSA key made by OpenSSL, with its modulus and public exponent as big-endian bytes.
struct RsaKey {
  EVP_PKEY* Key = nullptr;
  Bytes Modulus;
  Bytes Exponent;
  unsigned Bits = 0;
};
RsaKey MakeRsaKey(unsigned Bits, unsigned long Exponent = 65537);
void FreeRsaKey(RsaKey& Key);
// Signs Digest (already hashed with Md) with PKCS#1 v1.5 or PSS with SaltLength.
Bytes OpensslSign(const RsaKey& Key, const EVP_MD* Md, const Bytes& Digest, bool Pss, int SaltLength);

// Every test gets a fresh 64 KiB arena and leaves nothing allocated in it.
class ArenaTest : public ::testing::Test {
 protected:
  void SetUp() override { CryptoArenaInit(Arena.data(), Arena.size()); }
  void TearDown() override {
    EXPECT_EQ(CryptoArenaInUse(), 0u) << "blocks left allocated in the arena";
    CryptoArenaInit(nullptr, 0);  // the buffer goes away with the fixture
  }
  std::vector<uint8_t> Arena = std::vector<uint8_t>(CRYPTO_ARENA_SIZE);
};

}  // namespace crypto_test
