/*
 * Loads the module under test, finds what it left in SMRAM, and makes the OpenSSL keys that the
 * tests compare against. Start must run before service is used, and Arena searches the pool afresh
 * on each call. The two test keys are built on first use and then shared by the whole program.
 */
#include "VerifierBoard.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>

namespace verifier_test {

EFI_STATUS Board::Start() {
  EFI_STATUS Status = core.LoadModule("SignatureVerifier");
  service = nullptr;
  for (EFI_HANDLE H : core.SmmProtocols().HandlesWith(kSignatureServiceGuid)) {
    void* Interface = nullptr;
    core.SmmProtocols().HandleProtocol(H, &kSignatureServiceGuid, &Interface);
    service = static_cast<SignatureService*>(Interface);
  }
  return Status;
}

const ArenaHead* Board::Arena() {
  auto& Pool = core.SmramPool();
  // Steps by 8 bytes and stops while a whole head still fits, so the last read stays inside the
  // pool.
  for (uint64_t Pa = Pool.Base(); Pa + sizeof(ArenaHead) <= Pool.Base() + Pool.Size(); Pa += 8) {
    auto* Head = static_cast<const ArenaHead*>(core.HostPointer(Pa));
    if (Head->Base == reinterpret_cast<uint64_t>(Head) && Head->Size == 0x10000) return Head;
  }
  return nullptr;
}

namespace {

TestKey MakeKey(const char* CommonName) {
  TestKey K;
  K.Rsa = crypto_test::MakeRsaKey(2048);
  X509* Cert = X509_new();
  X509_set_version(Cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(Cert), 7);
  X509_gmtime_adj(X509_getm_notBefore(Cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(Cert), 3600);
  X509_set_pubkey(Cert, K.Rsa.Key);
  X509_NAME* Name = X509_get_subject_name(Cert);
  X509_NAME_add_entry_by_txt(Name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(CommonName), -1, -1, 0);
  X509_set_issuer_name(Cert, Name);
  X509_sign(Cert, K.Rsa.Key, EVP_sha256());
  int Size = i2d_X509(Cert, nullptr);
  K.CertificateDer.resize(Size);
  // i2d_X509 moves the pointer it is given, so it gets a copy; the earlier call with null only
  // measured the size.
  unsigned char* P = K.CertificateDer.data();
  i2d_X509(Cert, &P);
  X509_free(Cert);
  return K;
}

}  // namespace

const TestKey& Key() {
  static TestKey K = MakeKey("Platform Key");
  return K;
}

const TestKey& OtherKey() {
  static TestKey K = MakeKey("Other Key");
  return K;
}

Bytes RawSign(const TestKey& Key, const Bytes& Block) {
  EVP_PKEY_CTX* Ctx = EVP_PKEY_CTX_new(Key.Rsa.Key, nullptr);
  EVP_PKEY_sign_init(Ctx);
  EVP_PKEY_CTX_set_rsa_padding(Ctx, RSA_NO_PADDING);
  size_t Size = 512;
  Bytes Sig(Size);
  // On success Size shrinks from 512 to the real signature length; on failure the result is empty.
  if (EVP_PKEY_sign(Ctx, Sig.data(), &Size, Block.data(), Block.size()) != 1) Size = 0;
  Sig.resize(Size);
  EVP_PKEY_CTX_free(Ctx);
  return Sig;
}

}  // namespace verifier_test
