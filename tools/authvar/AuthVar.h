// Authenticated variable payloads, made with OpenSSL: signature lists of
// X.509 certificates or SHA-256 digests, the time-based descriptor
// (EFI_VARIABLE_AUTHENTICATION_2 with a detached PKCS#7 SignedData) and the
// counter-based one (EFI_VARIABLE_AUTHENTICATION, RSA-2048/SHA-256). What
// these return is the data of a SetVariable request.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/include/uefi/UefiBaseType.h"

namespace authvar {

using Bytes = std::vector<uint8_t>;

inline constexpr EFI_GUID kGlobalGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
inline constexpr EFI_GUID kImageSecurityGuid = {0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};
inline constexpr uint32_t kTimeAuthAttributes = 0x27;  // NV | BS | RT | time-based
inline constexpr uint32_t kAppend = 0x40;

struct Time {
  uint16_t year = 2026;
  uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
  uint8_t pad1 = 0;
  uint32_t nanosecond = 0;
  int16_t time_zone = 0;
  uint8_t daylight = 0, pad2 = 0;
};
// The 16 bytes of an EFI_TIME.
Bytes TimeBytes(const Time& time);
// "YYYY-MM-DDThh:mm:ss" (or "zero" for an all-zero time); false when malformed.
bool ParseTime(const std::string& text, Time* time);

// One EFI_SIGNATURE_LIST of X.509 certificates (DER), or of SHA-256 digests.
Bytes X509List(const EFI_GUID& owner, const Bytes& certificate_der);
Bytes Sha256List(const EFI_GUID& owner, const std::vector<Bytes>& digests);

// What the time-based signature covers: name without terminator, vendor GUID,
// attributes (UINT32), timestamp, data.
Bytes SignedBytes(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes, const Time& time,
                  const Bytes& data);
// The DER SignedData (without a ContentInfo wrapper) of a detached SHA-256
// PKCS#7 signature of `content` by key and certificate; empty on failure.
Bytes DetachedSignedData(const Bytes& content, EVP_PKEY* key, X509* cert);
// EFI_VARIABLE_AUTHENTICATION_2 followed by data; empty on failure.
Bytes TimeAuthenticated(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes, const Time& time,
                        const Bytes& data, EVP_PKEY* key, X509* cert);
// EFI_VARIABLE_AUTHENTICATION (count, RSA-2048 public key, PKCS#1 v1.5
// signature of SHA-256(data || count)) followed by data; empty on failure.
Bytes CounterAuthenticated(uint64_t count, const Bytes& data, EVP_PKEY* key);

// Layout of a time-based payload as the variable store reads it (false when it
// would refuse the descriptor).
struct TimeAuthLayout {
  size_t cert_length_at = 16, cert_at = 40, cert_size = 0, data_at = 0;
};
bool DescribeTimeAuthenticated(const Bytes& payload, TimeAuthLayout* layout);

}  // namespace authvar
