// SHA-256 and SHA-512 throughput over 32 MiB and RSA-2048 PKCS#1 v1.5 verification: the firmware
// crypto core next to OpenSSL.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <random>
#include <vector>

#include "BenchSupport.h"
#include "firmware/crypto/CryptoArena.h"
#include "firmware/crypto/Hash.h"
#include "firmware/crypto/Pkcs1.h"
#include "firmware/crypto/Rsa.h"

namespace crypto_bench {
namespace {

// Times three kinds of work twice each, first with OpenSSL and then with the firmware code:
// hashing the whole buffer, hashing it in blocks, and verifying an RSA signature. The two halves
// of a pair share a name string. The OpenSSL half stores its seconds per iteration under that name
// and the other half divides by it, so the registration order matters. If the baseline did not
// run, ReportRatio adds no counters. Input, key and signature are built once in function statics,
// before the timed lambdas start.
constexpr size_t kHashBytes = 32u << 20;

// The buffer is filled on the first call and kept, so each hash benchmark reads the same bytes.
// The fixed seed 1 also repeats them from run to run. Callers fetch the reference before timing
// starts, which keeps the filling out of the result.
const std::vector<uint8_t>& HashInput() {
  static std::vector<uint8_t> Data = [] {
    std::vector<uint8_t> D(kHashBytes);
    std::mt19937 Rng(1);
    for (auto& B : D) B = (uint8_t)Rng();
    return D;
  }();
  return Data;
}

void OpensslHash(benchmark::State& State, const EVP_MD* Md, const char* Name) {
  const auto& Data = HashInput();
  unsigned char Out[EVP_MAX_MD_SIZE];
  unsigned Size;
  double PerIteration = TimeIterations(State, [&] {
    EVP_Digest(Data.data(), Data.size(), Out, &Size, Md, nullptr);
    // Marks the digest as used, so the compiler cannot drop work whose result nobody reads.
    benchmark::DoNotOptimize(Out);
  });
  // The total over all iterations: 10 iterations of 32 MiB count as 335544320 bytes, which the
  // library divides by the measured time.
  State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)Data.size());
  RecordBaseline(Name, PerIteration);
}

void OurHash(benchmark::State& State, HASH_ALGORITHM Algorithm, const char* Name) {
  // Must come before the timed loop, because it selects the code paths that the hashing then
  // takes.
  UseCpuPaths();
  const auto& Data = HashInput();
  UINT8 Out[MAX_DIGEST_SIZE];
  double PerIteration = TimeIterations(State, [&] {
    HashAll(Algorithm, Data.data(), Data.size(), Out);
    benchmark::DoNotOptimize(Out);
  });
  State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)Data.size());
  ReportRatio(State, Name, PerIteration);
}

void BM_Sha256_OpenSSL(benchmark::State& S) { OpensslHash(S, EVP_sha256(), "sha256"); }
void BM_Sha256_Ours(benchmark::State& S) { OurHash(S, HashSha256, "sha256"); }
void BM_Sha512_OpenSSL(benchmark::State& S) { OpensslHash(S, EVP_sha512(), "sha512"); }
void BM_Sha512_Ours(benchmark::State& S) { OurHash(S, HashSha512, "sha512"); }
// UseManualTime makes the library take the seconds that TimeIterations sets, not its own clock.
// Keep each OpenSSL line above its partner, since benchmarks run in registration order.
BENCHMARK(BM_Sha256_OpenSSL)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256_Ours)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha512_OpenSSL)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha512_Ours)->UseManualTime()->Unit(benchmark::kMillisecond);

// The SHA-256 of each 4 KiB block of the 32 MiB (8192 digests): OpenSSL one block after the
// other, ours through HashUpdateWithBlockDigests (16 blocks at a time where AVX-512 allows).
void BM_BlockDigests_OpenSSL(benchmark::State& State) {
  const auto& Data = HashInput();
  // 33554432 / 4096 = 8192 blocks of 32 digest bytes each, so 262144 bytes, allocated outside the
  // timing.
  std::vector<unsigned char> Out(Data.size() / 4096 * 32);
  double PerIteration = TimeIterations(State, [&] {
    // Block 3, for example, is read at offset 12288 and its digest lands at offset 96.
    for (size_t I = 0; I < Data.size() / 4096; ++I)
      EVP_Digest(Data.data() + I * 4096, 4096, Out.data() + I * 32, nullptr, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(Out.data());
  });
  State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)Data.size());
  RecordBaseline("blocks", PerIteration);
}

void BM_BlockDigests_Ours(benchmark::State& State) {
  UseCpuPaths();
  const auto& Data = HashInput();
  std::vector<UINT8> Out(Data.size() / 4096 * 32);
  double PerIteration = TimeIterations(State, [&] {
    // The first four arguments are null or zero; the call gets just the data, the block size, the
    // block count and the digest output.
    HashUpdateWithBlockDigests(nullptr, 0, nullptr, nullptr, Data.data(), 4096, Data.size() / 4096, Out.data());
    benchmark::DoNotOptimize(Out.data());
  });
  State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)Data.size());
  ReportRatio(State, "blocks", PerIteration);
}
BENCHMARK(BM_BlockDigests_OpenSSL)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockDigests_Ours)->UseManualTime()->Unit(benchmark::kMillisecond);

// One RSA-2048 key and a PKCS#1 v1.5 SHA-256 signature, made once.
struct SignedDigest {
  // Held by a static for the life of the process. The struct has no destructor that frees it, so
  // returning the struct by value merely copies the pointer.
  EVP_PKEY* Key = nullptr;
  std::vector<uint8_t> Modulus, Digest, Signature;
};

const SignedDigest& Rsa2048() {
  static SignedDigest S = [] {
    SignedDigest R;
    R.Key = EVP_RSA_gen(2048);
    BIGNUM* N = nullptr;
    // N starts null so that OpenSSL allocates the number, which then has to be freed here.
    EVP_PKEY_get_bn_param(R.Key, OSSL_PKEY_PARAM_RSA_N, &N);
    R.Modulus.resize(BN_num_bytes(N));
    // Written big-endian without leading zeros: 256 bytes for a 2048-bit modulus.
    BN_bn2bin(N, R.Modulus.data());
    BN_free(N);
    R.Digest.resize(32);
    EVP_Digest("benchmark", 9, R.Digest.data(), nullptr, EVP_sha256(), nullptr);
    EVP_PKEY_CTX* Ctx = EVP_PKEY_CTX_new(R.Key, nullptr);
    EVP_PKEY_sign_init(Ctx);
    EVP_PKEY_CTX_set_rsa_padding(Ctx, RSA_PKCS1_PADDING);
    // Tells OpenSSL which hash identifier to put in the padding. The signing call then expects the
    // finished 32-byte digest, not the message.
    EVP_PKEY_CTX_set_signature_md(Ctx, EVP_sha256());
    // Goes in as the buffer's capacity and comes back as the signature's length, 256 here, to
    // which the vector is then cut.
    size_t Size = 512;
    R.Signature.resize(Size);
    EVP_PKEY_sign(Ctx, R.Signature.data(), &Size, R.Digest.data(), R.Digest.size());
    R.Signature.resize(Size);
    EVP_PKEY_CTX_free(Ctx);
    return R;
  }();
  return S;
}

void BM_Rsa2048Verify_OpenSSL(benchmark::State& State) {
  const SignedDigest& S = Rsa2048();
  int Result = 0;
  // The context is set up once, as a caller verifying many signatures with one key would: the
  // loop measures the verification itself, not OpenSSL's context allocation.
  EVP_PKEY_CTX* Ctx = EVP_PKEY_CTX_new(S.Key, nullptr);
  EVP_PKEY_verify_init(Ctx);
  EVP_PKEY_CTX_set_rsa_padding(Ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(Ctx, EVP_sha256());
  double PerIteration = TimeIterations(State, [&] {
    Result = EVP_PKEY_verify(Ctx, S.Signature.data(), S.Signature.size(), S.Digest.data(), S.Digest.size());
  });
  EVP_PKEY_CTX_free(Ctx);
  if (Result != 1) State.SkipWithError("OpenSSL rejected its own signature");
  RecordBaseline("rsa2048", PerIteration);
}

void BM_Rsa2048Verify_Ours(benchmark::State& State) {
  const SignedDigest& S = Rsa2048();
  UseCpuPaths();
  // Static because the library may call this function several times while it settles the iteration
  // count: the buffer is allocated once and handed to the arena again on each call.
  static std::vector<uint8_t> Arena(CRYPTO_ARENA_SIZE);
  CryptoArenaInit(Arena.data(), Arena.size());
  // 65537 in big-endian bytes (1 * 65536 + 0 * 256 + 1), the exponent EVP_RSA_gen uses.
  static const UINT8 kExponent[] = {1, 0, 1};
  EFI_STATUS Status = EFI_SUCCESS;
  double PerIteration = TimeIterations(State, [&] {
    // What VerifyPkcs1 does per call: reset the arena, RSAVP1 into the 256-byte block, check it.
    CryptoArenaReset();
    UINT8 Block[256];
    UINTN Size = 0;
    if (!RsaPublicOperation(S.Modulus.data(), S.Modulus.size(), kExponent, 3, S.Signature.data(),
                            S.Signature.size(), Block, sizeof(Block), &Size)) {
      Status = EFI_SECURITY_VIOLATION;
      // Leaves the lambda, not the benchmark: the loop goes on, and the next iteration begins with
      // its own arena reset.
      return;
    }
    Status = Pkcs1v15CheckBlock(Block, Size, S.Digest.data(), S.Digest.size());
    CryptoArenaReset();
  });
  if (Status != EFI_SUCCESS) State.SkipWithError("our verification failed");
  ReportRatio(State, "rsa2048", PerIteration);
}
BENCHMARK(BM_Rsa2048Verify_OpenSSL)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rsa2048Verify_Ours)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace crypto_bench

BENCHMARK_MAIN();
