// RSA keys and X.509 certificates for signing capsules, through OpenSSL.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/capsule/image/CapsuleFormat.h"

namespace capsule {

using Bytes = std::vector<uint8_t>;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::shared_ptr<EVP_PKEY>;
using CertPtr = std::shared_ptr<X509>;

KeyPtr LoadPrivateKey(const std::string& pem_path, std::string* error);
CertPtr LoadCertificate(const std::string& pem_path, std::string* error);
// A fresh RSA key of this size (tests and the default board key).
KeyPtr GenerateRsaKey(unsigned bits = 2048);
// A self-signed certificate for the key, valid for ten years.
CertPtr SelfSignedCertificate(const KeyPtr& key, const std::string& common_name);
// A certificate for `subject_key` issued by `issuer` (a CA certificate when `ca` is true).
CertPtr IssueCertificate(const KeyPtr& subject_key, const std::string& common_name, const KeyPtr& issuer_key,
                         const CertPtr& issuer_cert, bool ca);
bool WritePrivateKeyPem(const KeyPtr& key, const std::string& path);
bool WriteCertificatePem(const CertPtr& cert, const std::string& path);

// The 256-byte big-endian modulus of an RSA-2048 key (empty for any other key).
Bytes Modulus(EVP_PKEY* key);
Bytes CertificateDer(X509* cert);
// SHA-256 of the certificate's to-be-signed part (how a certificate digest names a signer).
Bytes CertificateTbsDigest(X509* cert);
Bytes Sha256(const Bytes& data);

// RSA signature of a SHA-256 digest: PKCS#1 v1.5, or PSS with an 8-byte salt and MGF1-SHA-256.
bool SignDigest(EVP_PKEY* key, const Bytes& digest, bool pss, Bytes* signature);

// The platform key HOB payload (the data after the 24-byte GUID HOB header): the key kind's
// GUID (16 bytes), 8 bytes 0, the 32-bit length, the key bytes.
Bytes PlatformKeyPayload(const Guid& kind, const Bytes& key);
// Reads a payload back; false when it is malformed.
bool ParsePlatformKeyPayload(const Bytes& payload, Guid* kind, Bytes* key);

}  // namespace capsule
