/*
 * Builds signature lists and signed variable payloads by appending raw bytes to a vector, so the
 * order of the Put calls is the binary format. For a time-based payload, SignedBytes lays out what
 * is signed, DetachedSignedData signs it and strips the outer wrapper, and TimeAuthenticated puts
 * the timestamp and certificate header in front of the data. The counter-based path signs a digest
 * with the bare key instead. A failed signature travels up as an empty vector, and the reverse
 * direction uses the variable store's own parser.
 */
#include "tools/authvar/AuthVar.h"

#include <openssl/bio.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>

#include "firmware/variable_store/policies/AuthPayload.h"
#include "tools/capsule/Keys.h"

namespace authvar {

namespace {


// Integers and GUIDs go out in host memory order, which is the little-endian order UEFI wants only
// on a little-endian host.
void Put(Bytes& out, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}
void Put16(Bytes& out, uint16_t v) { Put(out, &v, 2); }
void Put32(Bytes& out, uint32_t v) { Put(out, &v, 4); }

Bytes List(const EFI_GUID& type, const EFI_GUID& owner, const std::vector<Bytes>& signatures) {
  // An entry is a 16-byte owner plus one signature, and the list has a single entry size, so all
  // signatures must be as long as the first. Two SHA-256 digests give entries of 48 bytes and a
  // list of 28 + 96 = 124, where 28 is the type GUID and three UINT32 fields.
  const uint32_t entry = 16 + (signatures.empty() ? 0 : (uint32_t)signatures[0].size());
  Bytes out;
  Put(out, &type, 16);
  Put32(out, 28 + entry * (uint32_t)signatures.size());
  Put32(out, 0);
  Put32(out, entry);
  for (const Bytes& s : signatures) {
    Put(out, &owner, 16);
    Put(out, s.data(), s.size());
  }
  return out;
}

// Header length of the DER element at p (tag and length), 0 when malformed.
size_t DerHeader(const uint8_t* p, size_t size, size_t* content) {
  // The content length is not compared with size here; the caller does that.
  if (size < 2) return 0;
  if (p[1] < 0x80) {
    *content = p[1];
    return 2;
  }
  const size_t n = p[1] & 0x7F;
  // Refuses the indefinite form (n == 0) and lengths wider than four bytes. For 30 82 01 00, n is
  // 2, the content length 256 and the result 4.
  if (n == 0 || n > 4 || size < 2 + n) return 0;
  size_t length = 0;
  for (size_t i = 0; i < n; ++i) length = length << 8 | p[2 + i];
  *content = length;
  return 2 + n;
}

}  // namespace

Bytes TimeBytes(const Time& t) {
  Bytes out;
  Put16(out, t.year);
  // Written field by field so the result does not depend on struct padding: 2 + 6 + 4 + 2 + 1 + 1
  // = 16 bytes.
  for (uint8_t b : {t.month, t.day, t.hour, t.minute, t.second, t.pad1}) out.push_back(b);
  Put32(out, t.nanosecond);
  Put16(out, (uint16_t)t.time_zone);
  out.push_back(t.daylight);
  out.push_back(t.pad2);
  return out;
}

bool ParseTime(const std::string& text, Time* time) {
  if (text == "zero") {
    *time = Time{0, 0, 0, 0, 0, 0};
    return true;
  }
  unsigned y, mo, d, h, mi, s;
  char tail;
  // The extra %c catches trailing text: a seventh conversion makes the count differ from 6.
  if (std::sscanf(text.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) return false;
  *time = Time{(uint16_t)y, (uint8_t)mo, (uint8_t)d, (uint8_t)h, (uint8_t)mi, (uint8_t)s};
  return true;
}

Bytes X509List(const EFI_GUID& owner, const Bytes& der) { return List(gCertX509Guid, owner, {der}); }
Bytes Sha256List(const EFI_GUID& owner, const std::vector<Bytes>& digests) { return List(gCertSha256Guid, owner, digests); }

Bytes SignedBytes(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes, const Time& time,
                  const Bytes& data) {
  Bytes out;
  // Two bytes per UTF-16 unit: "db" takes 4 bytes, so its data starts at 4 + 16 + 4 + 16 = 40.
  Put(out, name.data(), name.size() * 2);
  Put(out, &guid, 16);
  Put32(out, attributes);
  const Bytes t = TimeBytes(time);
  Put(out, t.data(), t.size());
  Put(out, data.data(), data.size());
  return out;
}

Bytes DetachedSignedData(const Bytes& content, EVP_PKEY* key, X509* cert) {
  const int flags = PKCS7_DETACHED | PKCS7_BINARY | PKCS7_PARTIAL | PKCS7_NOSMIMECAP;
  // Starts without a signer so that PKCS7_sign_add_signer can name SHA-256 explicitly;
  // PKCS7_PARTIAL leaves the structure open until PKCS7_final digests the content. PKCS7_BINARY
  // keeps line endings in the content from being translated.
  PKCS7* p7 = PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags);
  Bytes out;
  BIO* in = BIO_new_mem_buf(content.data(), (int)content.size());
  if (p7 != nullptr && in != nullptr && PKCS7_sign_add_signer(p7, cert, key, EVP_sha256(), flags) != nullptr &&
      PKCS7_final(p7, in, flags) == 1) {
    unsigned char* der = nullptr;
    const int size = i2d_PKCS7(p7, &der);
    // ContentInfo ::= SEQUENCE { contentType OID, [0] EXPLICIT SignedData }: keep the SignedData.
    size_t content_length = 0, at = 0;
    size_t h = size > 0 ? DerHeader(der, size, &content_length) : 0;
    if (h != 0) {
      // Steps over the outer SEQUENCE header, then the whole OID. With a 4-byte header and the
      // 11-byte signedData OID, at becomes 15, and a 4-byte [0] header puts the SignedData at 19.
      at = h;
      size_t oid_length = 0;
      const size_t oh = DerHeader(der + at, size - at, &oid_length);
      at += oh + oid_length;
      size_t explicit_length = 0;
      const size_t eh = oh != 0 && at < (size_t)size ? DerHeader(der + at, size - at, &explicit_length) : 0;
      // The explicit element must end exactly where the encoding ends; otherwise out stays empty
      // and the caller sees a failure.
      if (eh != 0 && at + eh + explicit_length == (size_t)size) out.assign(der + at + eh, der + size);
    }
    OPENSSL_free(der);
  }
  BIO_free(in);
  PKCS7_free(p7);
  return out;
}

Bytes TimeAuthenticated(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes, const Time& time,
                        const Bytes& data, EVP_PKEY* key, X509* cert) {
  const Bytes signed_data = DetachedSignedData(SignedBytes(name, guid, attributes, time, data), key, cert);
  if (signed_data.empty()) return {};
  Bytes out = TimeBytes(time);
  // The length counts itself (4), revision and type (2 + 2), the GUID (16) and the SignedData, but
  // not the 16-byte timestamp. A 1000-byte SignedData gives 1024, and the data starts at 1040.
  Put32(out, 24 + (uint32_t)signed_data.size());
  Put16(out, 0x0200);
  Put16(out, 0x0EF1);
  Put(out, &gCertTypePkcs7Guid, 16);
  Put(out, signed_data.data(), signed_data.size());
  Put(out, data.data(), data.size());
  return out;
}

Bytes CounterAuthenticated(uint64_t count, const Bytes& data, EVP_PKEY* key) {
  const Bytes modulus = capsule::Modulus(key);
  if (modulus.size() != 256) return {};
  Bytes signed_bytes = data;
  // The count is signed after the data, although it comes first in the payload.
  Put(signed_bytes, &count, 8);
  Bytes signature;
  if (!capsule::SignDigest(key, capsule::Sha256(signed_bytes), false, &signature) || signature.size() != 256) return {};
  Bytes out;
  Put(out, &count, 8);
  // 4 + 2 + 2 + 16 + 16 + 256 + 256, which is why modulus and signature must both be 256 bytes.
  // With the 8-byte count in front, the data starts at 560.
  Put32(out, 552);
  Put16(out, 0x0200);
  Put16(out, 0x0EF1);
  Put(out, &gCertTypeRsa2048Sha256Guid, 16);
  Put(out, &gAuthHashSha256Guid, 16);
  Put(out, modulus.data(), modulus.size());
  Put(out, signature.data(), signature.size());
  Put(out, data.data(), data.size());
  return out;
}

bool DescribeTimeAuthenticated(const Bytes& payload, TimeAuthLayout* layout) {
  AUTH2_VIEW view;
  if (EFI_ERROR(ParseTimeAuth(payload.data(), payload.size(), &view))) return false;
  layout->cert_size = view.CertSize;
  // The view points into payload, so the difference is the offset of the data.
  layout->data_at = (size_t)(view.Payload - payload.data());
  return true;
}

}  // namespace authvar
