// PKCS#7 verification of a detached SignedData whose signer certificate chains through an
// intermediate to a root (three certificates): H6's Pkcs7Verify against OpenSSL's PKCS7_verify.
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <vector>

#include "BenchSupport.h"
#include "firmware/crypto/CryptoArena.h"
#include "firmware/crypto/Pkcs7.h"

// The certificate-list operations allocate from boot-time pool; the benchmark's is the heap.
extern "C" VOID* CryptoAllocateBootPool(UINTN Size) { return std::malloc(Size); }

namespace crypto_bench {
namespace {

// Builds and signs one certificate, which the caller must free. A null Issuer makes it
// self-signed: its own subject becomes the issuer name, and IssuerKey must then be the same key as
// Key.
X509* MakeCertificate(EVP_PKEY* Key, const char* CommonName, X509* Issuer, EVP_PKEY* IssuerKey, bool Ca, long Serial) {
  X509* Cert = X509_new();
  // The version field counts from zero, so 2 means X.509 v3, which the extensions below require.
  X509_set_version(Cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(Cert), Serial);
  // Valid from one hour ago until one day ahead, so the current time lies inside the period for
  // the whole run.
  X509_gmtime_adj(X509_getm_notBefore(Cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(Cert), 86400);
  X509_set_pubkey(Cert, Key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(Cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(CommonName), -1, -1, 0);
  // The subject must be filled in before this line, as the self-signed case copies it from Cert
  // itself.
  X509_set_issuer_name(Cert, X509_get_subject_name(Issuer != nullptr ? Issuer : Cert));
  if (Ca) {
    X509V3_CTX Ctx;
    X509V3_set_ctx(&Ctx, Issuer != nullptr ? Issuer : Cert, Cert, nullptr, nullptr, 0);
    for (auto [Nid, Value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                              std::pair{NID_key_usage, "critical,keyCertSign,cRLSign"}}) {
      X509_EXTENSION* Ext = X509V3_EXT_conf_nid(nullptr, &Ctx, Nid, Value);
      // Adds a copy at the end of the list (-1), so Ext still belongs to this function and is
      // freed next.
      X509_add_ext(Cert, Ext, -1);
      X509_EXTENSION_free(Ext);
    }
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  X509_sign(Cert, IssuerKey, EVP_sha256());
  return Cert;
}

std::vector<uint8_t> Der(X509* Cert) {
  // With a null output the encoder just returns the length. The second call writes the bytes and
  // moves its pointer forward, hence the separate P.
  std::vector<uint8_t> Out(i2d_X509(Cert, nullptr));
  unsigned char* P = Out.data();
  i2d_X509(Cert, &P);
  return Out;
}

struct Chain {
  std::vector<uint8_t> RootDer, Message, Content;
  // The same root as RootDer: OpenSSL's store takes this object, while Pkcs7Verify takes the
  // encoded bytes.
  X509* Root = nullptr;
};

const Chain& ThreeCertificates() {
  static Chain C = [] {
    Chain R;
    EVP_PKEY* RootKey = EVP_RSA_gen(2048);
    EVP_PKEY* MidKey = EVP_RSA_gen(2048);
    EVP_PKEY* LeafKey = EVP_RSA_gen(2048);
    R.Root = MakeCertificate(RootKey, "Bench Root", nullptr, RootKey, true, 1);
    X509* Mid = MakeCertificate(MidKey, "Bench Intermediate", R.Root, RootKey, true, 2);
    X509* Leaf = MakeCertificate(LeafKey, "Bench Signer", Mid, MidKey, false, 3);
    R.RootDer = Der(R.Root);
    R.Content.assign(4096, 0x5A);
    BIO* In = BIO_new_mem_buf(R.Content.data(), (int)R.Content.size());
    // The signer's certificate is added by PKCS7_sign itself, so the message carries leaf and
    // intermediate. The root stays out and reaches each verifier separately.
    STACK_OF(X509)* Extra = sk_X509_new_null();
    sk_X509_push(Extra, Mid);
    // PKCS7_DETACHED leaves the content out of the message, so both verifiers must be given
    // Content as well. PKCS7_BINARY keeps its bytes from being translated as text.
    PKCS7* P7 = PKCS7_sign(Leaf, LeafKey, Extra, In, PKCS7_BINARY | PKCS7_DETACHED);
    R.Message.resize(i2d_PKCS7(P7, nullptr));
    unsigned char* P = R.Message.data();
    i2d_PKCS7(P7, &P);
    PKCS7_free(P7);
    // Frees the list but not its certificates, so Mid still needs its own free below.
    sk_X509_free(Extra);
    BIO_free(In);
    X509_free(Mid);
    X509_free(Leaf);
    EVP_PKEY_free(RootKey);
    EVP_PKEY_free(MidKey);
    EVP_PKEY_free(LeafKey);
    return R;
  }();
  return C;
}

void BM_Pkcs7Verify3Certs_OpenSSL(benchmark::State& State) {
  const Chain& C = ThreeCertificates();
  X509_STORE* Store = X509_STORE_new();
  // The store takes its own reference, so freeing the store leaves C.Root usable on the next call.
  X509_STORE_add_cert(Store, C.Root);
  int Result = 0;
  double PerIteration = TimeIterations(State, [&] {
    // Decoding moves P forward, so each iteration starts with a fresh pointer. It is timed because
    // Pkcs7Verify also starts from the encoded message.
    const unsigned char* P = C.Message.data();
    PKCS7* P7 = d2i_PKCS7(nullptr, &P, (long)C.Message.size());
    // Verification reads the BIO to its end, so one cannot be shared between iterations.
    BIO* Data = BIO_new_mem_buf(C.Content.data(), (int)C.Content.size());
    Result = PKCS7_verify(P7, nullptr, Store, Data, nullptr, PKCS7_BINARY);
    BIO_free(Data);
    PKCS7_free(P7);
  });
  X509_STORE_free(Store);
  if (Result != 1) State.SkipWithError("OpenSSL refused the chain");
  RecordBaseline("pkcs7", PerIteration);
}

void BM_Pkcs7Verify3Certs_Ours(benchmark::State& State) {
  const Chain& C = ThreeCertificates();
  UseCpuPaths();
  static std::vector<uint8_t> Arena(CRYPTO_ARENA_SIZE);
  CryptoArenaInit(Arena.data(), Arena.size());
  EFI_STATUS Status = EFI_SUCCESS;
  double PerIteration = TimeIterations(State, [&] {
    // What VerifyPkcs7 does per call: the operation between two arena resets.
    CryptoArenaReset();
    // Pointer and size are passed by address, so both are set afresh for each call. The cast drops
    // const to suit the parameter type.
    UINT8* Data = const_cast<UINT8*>(C.Content.data());
    UINTN Size = C.Content.size();
    Status = Pkcs7Verify(C.Message.data(), C.Message.size(), C.RootDer.data(), C.RootDer.size(), &Data, &Size, 1);
    CryptoArenaReset();
  });
  if (Status != EFI_SUCCESS) State.SkipWithError("Pkcs7Verify refused the chain");
  State.counters["arena_high_water"] = (double)CryptoArenaHighWater();
  ReportRatio(State, "pkcs7", PerIteration);
}
BENCHMARK(BM_Pkcs7Verify3Certs_OpenSSL)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pkcs7Verify3Certs_Ours)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace crypto_bench
