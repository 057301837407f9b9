/*
 * Wraps OpenSSL for the signing tools: it loads, creates and saves keys and certificates, and
 * turns them into the raw bytes that signed formats need. Keys and certificates travel as owning
 * pointers, and failure shows as a null pointer, an empty byte vector or false. Modulus extraction
 * and digest signing are tied to 256-byte results, so a caller can copy them into fixed fields.
 * The platform key payload has a builder and a parser that share one byte layout.
 */
#include "tools/capsule/Keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>

namespace capsule {

KeyPtr LoadPrivateKey(const std::string& pem_path, std::string* error) {
  FILE* f = std::fopen(pem_path.c_str(), "rb");
  if (f == nullptr) {
    *error = "cannot open " + pem_path;
    return nullptr;
  }
  // With no callback given, OpenSSL asks for a passphrase itself when the PEM is encrypted.
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (key == nullptr) {
    *error = pem_path + " is not a PEM private key";
    return nullptr;
  }
  return KeyPtr(key, PkeyFree());
}

CertPtr LoadCertificate(const std::string& pem_path, std::string* error) {
  FILE* f = std::fopen(pem_path.c_str(), "rb");
  if (f == nullptr) {
    *error = "cannot open " + pem_path;
    return nullptr;
  }
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (cert == nullptr) {
    *error = pem_path + " is not a PEM certificate";
    return nullptr;
  }
  return CertPtr(cert, X509Free());
}

// Other sizes can be generated, but Modulus accepts only 2048 bits. A failed generation gives an
// empty pointer.
KeyPtr GenerateRsaKey(unsigned bits) {
  return KeyPtr(EVP_RSA_gen(bits), PkeyFree());
}

namespace {

// A null issuer_cert means self-signed: the certificate then serves as its own issuer for both the
// name and the extension context.
CertPtr MakeCertificate(const KeyPtr& subject_key, const std::string& cn, EVP_PKEY* issuer_key, X509* issuer_cert,
                        bool ca) {
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  // Shared by all certificates made in this process; each run starts again at 1.
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 10L * 365 * 24 * 3600);
  X509_set_pubkey(cert, subject_key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // Must follow the CN entry, because the self-signed case copies the subject name as it stands
  // here.
  X509_set_issuer_name(cert, issuer_cert != nullptr ? X509_get_subject_name(issuer_cert) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer_cert != nullptr ? issuer_cert : cert, cert, nullptr, nullptr, 0);
  if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints,
                                                ca ? "critical,CA:TRUE" : "critical,CA:FALSE")) {
    // X509_add_ext stores its own copy, so the extension is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last, since it covers every field set above.
  X509_sign(cert, issuer_key, EVP_sha256());
  return CertPtr(cert, X509Free());
}

}  // namespace

CertPtr SelfSignedCertificate(const KeyPtr& key, const std::string& common_name) {
  return MakeCertificate(key, common_name, key.get(), nullptr, true);
}

CertPtr IssueCertificate(const KeyPtr& subject_key, const std::string& common_name, const KeyPtr& issuer_key,
                         const CertPtr& issuer_cert, bool ca) {
  return MakeCertificate(subject_key, common_name, issuer_key.get(), issuer_cert.get(), ca);
}

bool WritePrivateKeyPem(const KeyPtr& key, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // The null cipher writes the key unencrypted, so LoadPrivateKey reads it back without a
  // passphrase.
  const bool ok = PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  return std::fclose(f) == 0 && ok;
}

bool WriteCertificatePem(const CertPtr& cert, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = PEM_write_X509(f, cert.get()) == 1;
  return std::fclose(f) == 0 && ok;
}

// An empty result is how callers learn that a key is missing, not RSA or not 2048 bits. The number
// is allocated only by the last test, so an early exit has nothing to free.
Bytes Modulus(EVP_PKEY* key) {
  BIGNUM* n = nullptr;
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key) != 2048 ||
      EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1)
    return {};
  Bytes out(256);
  // Writes big-endian and pads on the left, so the length is 256 whatever the value.
  BN_bn2binpad(n, out.data(), 256);
  BN_free(n);
  return out;
}

Bytes CertificateDer(X509* cert) {
  int size = i2d_X509(cert, nullptr);
  if (size <= 0) return {};
  Bytes out(size);
  unsigned char* p = out.data();
  i2d_X509(cert, &p);
  return out;
}

// Hashes only the to-be-signed part, without the certificate's signature. That part is encoded
// afresh instead of being taken from a cached encoding.
Bytes CertificateTbsDigest(X509* cert) {
  int size = i2d_re_X509_tbs(cert, nullptr);
  if (size <= 0) return {};
  Bytes tbs(size);
  unsigned char* p = tbs.data();
  i2d_re_X509_tbs(cert, &p);
  return Sha256(tbs);
}

Bytes Sha256(const Bytes& data) {
  Bytes out(32);
  SHA256(data.data(), data.size(), out.data());
  return out;
}

// Expects a finished SHA-256 digest, because EVP_PKEY_sign does not hash its input. PSS uses an
// 8-byte salt, and the padding mode must be set before the salt length is accepted.
bool SignDigest(EVP_PKEY* key, const Bytes& digest, bool pss, Bytes* signature) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  size_t size = 0;
  bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING) == 1 &&
            (!pss || (EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, 8) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1)) &&
            EVP_PKEY_sign(ctx, nullptr, &size, digest.data(), digest.size()) == 1;
  if (ok) {
    signature->assign(size, 0);
    // The first call gave only an upper bound; the size check here refuses keys whose signature is
    // not 256 bytes.
    ok = EVP_PKEY_sign(ctx, signature->data(), &size, digest.data(), digest.size()) == 1 && size == 256;
  }
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// Puts the GUID at 0, zeros at 16 to 23, the little-endian length at 24 and the key at 28. A
// 256-byte key gives length bytes 00 01 00 00 and 284 bytes in all.
Bytes PlatformKeyPayload(const Guid& kind, const Bytes& key) {
  Bytes out(28 + key.size(), 0);
  std::memcpy(out.data(), kind.data(), 16);
  const uint32_t length = static_cast<uint32_t>(key.size());
  for (int i = 0; i < 4; ++i) out[24 + i] = static_cast<uint8_t>(length >> (8 * i));
  if (!key.empty()) std::memcpy(out.data() + 28, key.data(), key.size());
  return out;
}

// The outputs are written only on success. Bytes after the key are ignored, but a zero length is
// refused, so a payload built from an empty key does not parse.
bool ParsePlatformKeyPayload(const Bytes& payload, Guid* kind, Bytes* key) {
  if (payload.size() < 28) return false;
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(payload[24 + i]) << (8 * i);
  // The earlier size check keeps this subtraction from wrapping.
  if (length == 0 || length > payload.size() - 28) return false;
  std::memcpy(kind->data(), payload.data(), 16);
  key->assign(payload.begin() + 28, payload.begin() + 28 + length);
  return true;
}

}  // namespace capsule
