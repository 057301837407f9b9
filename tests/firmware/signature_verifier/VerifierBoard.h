// A machine with the SMM core and SignatureVerifier started on it, reached through the
// SignatureService it installs; plus OpenSSL-made keys, signatures and certificates.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "TestSupport.h"
#include "firmware/crypto/SignatureService.h"
#include "sim/machine/Machine.h"
#include "sim/smm/SmmCore.h"

namespace verifier_test {

using crypto_test::Bytes;

inline const EFI_GUID kSignatureServiceGuid = SIGNATURE_SERVICE_PROTOCOL_GUID;
inline const EFI_GUID kPlatformKeyGuid = PLATFORM_KEY_GUID;
inline const EFI_GUID kRsa2048Guid = EFI_CERT_RSA2048_GUID;
inline const EFI_GUID kSha256CertGuid = EFI_CERT_SHA256_GUID;
inline const EFI_GUID kX509Guid = EFI_CERT_X509_GUID;
inline const EFI_GUID kSha1Guid = EFI_HASH_ALGORITHM_SHA1_GUID;
inline const EFI_GUID kSha256Guid = EFI_HASH_ALGORITHM_SHA256_GUID;

// The working arena's 40-byte head, found in SMRAM by its self-describing first two fields.
struct ArenaHead {
  uint64_t Base, Size, TableTop, TableEnd, HighWater;
};

struct Board {
  explicit Board(const sim::smm::SmmCoreConfig& config = {}) : core(machine, config) {}
  sim::Machine machine;
  sim::smm::SmmCore core;
  SignatureService* service = nullptr;

  // Starts the module; the service stays null when it installed none.
  EFI_STATUS Start();
  const ArenaHead* Arena();
};

// One RSA-2048 key for the whole test program, with a self-signed X.509 certificate.
struct TestKey {
  crypto_test::RsaKey Rsa;
  Bytes CertificateDer;
};
const TestKey& Key();
const TestKey& OtherKey();
// Raw private-key operation on a full k-byte block (no padding added).
Bytes RawSign(const TestKey& Key, const Bytes& Block);

inline KeyHandle Handle(const EFI_GUID& Algorithm, Bytes& B) {
  KeyHandle H{};
  H.Algorithm = Algorithm;
  H.Length = (UINT32)B.size();
  H.Bytes = B.data();
  return H;
}

}  // namespace verifier_test
