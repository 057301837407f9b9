/*
 * Converts test data, detects CPU features and wraps OpenSSL for the crypto tests. A signature
 * test makes a key with MakeRsaKey, hashes with OpensslDigest, passes digest and key to
 * OpensslSign and ends with FreeRsaKey. Hash names go through OpensslMd, so digests and signatures
 * use the same spelling. The helpers keep no state between calls.
 */
#include "TestSupport.h"

#include <cpuid.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <fstream>
#include <sstream>

namespace crypto_test {

// An odd last digit is dropped, so "abc" gives the single byte 0xAB. A pair that does not start
// with a hex digit makes std::stoul throw.
Bytes FromHex(const std::string& Hex) {
  Bytes Out;
  for (size_t I = 0; I + 1 < Hex.size(); I += 2) Out.push_back((uint8_t)std::stoul(Hex.substr(I, 2), nullptr, 16));
  return Out;
}

std::string ToHex(const uint8_t* Data, size_t Size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string Out;
  for (size_t I = 0; I < Size; ++I) {
    Out += kDigits[Data[I] >> 4];
    Out += kDigits[Data[I] & 15];
  }
  return Out;
}

std::string TestDataPath(const std::string& Relative) { return std::string(BOARD_TESTDATA_DIR) + "/" + Relative; }

bool ReadFile(const std::string& Path, std::string* Contents) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) return false;
  std::ostringstream S;
  S << In.rdbuf();
  *Contents = S.str();
  return true;
}

// CPUID leaf 7, subleaf 0 reports the SHA extensions in EBX bit 29.
bool CpuHasShaExtensions() {
  unsigned A, B, C, D;
  if (!__get_cpuid_count(7, 0, &A, &B, &C, &D)) return false;
  return (B >> 29) & 1;
}

bool CpuHasAvx512() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"); }

// Both are needed: EBX bit 8 is BMI2, which brings MULX, and bit 19 is ADX.
bool CpuHasMulxAdx() {
  unsigned A, B, C, D;
  if (!__get_cpuid_count(7, 0, &A, &B, &C, &D)) return false;
  return ((B >> 8) & 1) && ((B >> 19) & 1);
}

const EVP_MD* OpensslMd(const std::string& Name) {
  if (Name == "SHA-1") return EVP_sha1();
  if (Name == "SHA-224") return EVP_sha224();
  if (Name == "SHA-256") return EVP_sha256();
  if (Name == "SHA-384") return EVP_sha384();
  if (Name == "SHA-512") return EVP_sha512();
  if (Name == "MD5") return EVP_md5();
  return nullptr;
}

Bytes OpensslDigest(const std::string& Name, const Bytes& Data) {
  Bytes Out(EVP_MAX_MD_SIZE);
  unsigned Size = 0;
  EVP_Digest(Data.data(), Data.size(), Out.data(), &Size, OpensslMd(Name), nullptr);
  Out.resize(Size);
  return Out;
}

static Bytes BignumBytes(const BIGNUM* N) {
  Bytes Out(BN_num_bytes(N));
  BN_bn2bin(N, Out.data());
  return Out;
}

// The caller owns Key and must release it with FreeRsaKey; copies of the struct share the same
// pointer.
RsaKey MakeRsaKey(unsigned Bits, unsigned long Exponent) {
  RsaKey K;
  EVP_PKEY_CTX* Ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
  EVP_PKEY_keygen_init(Ctx);
  EVP_PKEY_CTX_set_rsa_keygen_bits(Ctx, (int)Bits);
  BIGNUM* E = BN_new();
  BN_set_word(E, Exponent);
  EVP_PKEY_CTX_set1_rsa_keygen_pubexp(Ctx, E);
  EVP_PKEY_keygen(Ctx, &K.Key);
  EVP_PKEY_CTX_free(Ctx);
  BN_free(E);
  BIGNUM* N = nullptr;
  BIGNUM* Pub = nullptr;
  // The getter allocates a number when its target is null, so N and Pub are freed below.
  EVP_PKEY_get_bn_param(K.Key, OSSL_PKEY_PARAM_RSA_N, &N);
  EVP_PKEY_get_bn_param(K.Key, OSSL_PKEY_PARAM_RSA_E, &Pub);
  K.Modulus = BignumBytes(N);
  K.Exponent = BignumBytes(Pub);
  K.Bits = (unsigned)BN_num_bits(N);
  BN_free(N);
  BN_free(Pub);
  return K;
}

// The null pointer left behind turns a second call into a no-op.
void FreeRsaKey(RsaKey& Key) {
  EVP_PKEY_free(Key.Key);
  Key.Key = nullptr;
}

Bytes OpensslSign(const RsaKey& Key, const EVP_MD* Md, const Bytes& Digest, bool Pss, int SaltLength) {
  EVP_PKEY_CTX* Ctx = EVP_PKEY_CTX_new(Key.Key, nullptr);
  EVP_PKEY_sign_init(Ctx);
  EVP_PKEY_CTX_set_signature_md(Ctx, Md);
  if (Pss) {
    EVP_PKEY_CTX_set_rsa_padding(Ctx, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_rsa_pss_saltlen(Ctx, SaltLength);
    EVP_PKEY_CTX_set_rsa_mgf1_md(Ctx, Md);
  } else {
    EVP_PKEY_CTX_set_rsa_padding(Ctx, RSA_PKCS1_PADDING);
  }
  size_t Size = 0;
  // With a null buffer this call only reports the largest signature size; the next one signs and
  // sets the actual size. A failure there gives an empty vector.
  EVP_PKEY_sign(Ctx, nullptr, &Size, Digest.data(), Digest.size());
  Bytes Sig(Size);
  if (EVP_PKEY_sign(Ctx, Sig.data(), &Size, Digest.data(), Digest.size()) != 1) Sig.clear();
  else Sig.resize(Size);
  EVP_PKEY_CTX_free(Ctx);
  return Sig;
}

}  // namespace crypto_test
