/*
 * Builds a capsule by laying out a header, signing it together with the flash image and joining
 * the two, and reads one back into a plain description. Building goes in a fixed order: check the
 * layout, lay out the header for a known certificate length, sign, put the signature into the
 * header, and only then copy the header into the image. Reading relies on the same byte offsets
 * and gathers structural problems, but does not verify signatures. Whole-file read and write
 * helpers complete it.
 */
#include "tools/capsule/Capsule.h"

#include <openssl/cms.h>
#include <openssl/err.h>

#include <cstdio>
#include <cstring>

#include "tools/capsule/image/Header.h"

namespace capsule {

namespace {

// Reads a little-endian number of up to 8 bytes: 00 10 00 00 gives 0x1000. Each byte is widened
// before the shift, since shifting an int by 32 or more is undefined.
uint64_t Get(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// An unknown name gives nullptr, which SignPkcs7 turns into an error. The returned objects belong
// to OpenSSL and are not freed.
const EVP_MD* DigestByName(const std::string& name) {
  if (name == "sha256") return EVP_sha256();
  if (name == "sha384") return EVP_sha384();
  if (name == "sha512") return EVP_sha512();
  return nullptr;
}

// Detached CMS SignedData over `message` with signed attributes, as DER.
bool SignPkcs7(const SignOptions& options, const std::vector<uint8_t>& message, Bytes* der, std::string* error) {
  const EVP_MD* md = DigestByName(options.digest);
  if (md == nullptr || !options.signer || !options.key) {
    *error = "PKCS#7 signing needs a signer certificate, its key and a digest of sha256/sha384/sha512";
    return false;
  }
  // The stack only borrows the certificates from options, so it is released with sk_X509_free,
  // which leaves its elements alone.
  STACK_OF(X509)* certs = sk_X509_new_null();
  for (const auto& cert : options.extra_certs) sk_X509_push(certs, cert.get());
  // CMS_PARTIAL keeps the structure open so that a signer with the chosen digest can be added
  // before CMS_final signs. CMS_BINARY prevents line-end conversion of the message, and
  // CMS_DETACHED leaves the message out of the result.
  const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
  CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, certs, nullptr, flags);
  BIO* data = BIO_new_mem_buf(message.data(), static_cast<int>(message.size()));
  bool ok = cms != nullptr && CMS_add1_signer(cms, options.signer.get(), options.key.get(), md, flags) != nullptr &&
            CMS_final(cms, data, nullptr, flags) == 1;
  if (ok) {
    // The first call only measures. The second writes through p, a copy, because OpenSSL advances
    // the pointer it is given.
    int size = i2d_CMS_ContentInfo(cms, nullptr);
    ok = size > 0;
    if (ok) {
      der->assign(size, 0);
      unsigned char* p = der->data();
      i2d_CMS_ContentInfo(cms, &p);
    }
  }
  if (!ok) *error = "OpenSSL could not make the PKCS#7 signature";
  BIO_free(data);
  CMS_ContentInfo_free(cms);
  sk_X509_free(certs);
  return ok;
}


}  // namespace

// The capsule output is assigned only after every step has succeeded, so a failed call leaves it
// as it was.
bool BuildCapsule(std::vector<uint8_t>& image, const std::vector<RomArea>& layout, const SignOptions& options,
                  std::vector<uint8_t>* capsule, std::string* error) {
  if (image.size() != kFlashSize) {
    *error = "the flash image must be 32 MiB";
    return false;
  }
  if (!options.key) {
    *error = "no signing key";
    return false;
  }
  bool any_signed = false;
  for (const auto& area : layout) {
    // Comparing with the space left avoids adding offset and size, which could wrap. With a
    // 0x2000000 flash, offset 0x1FFF000 leaves 0x1000, so a size of 0x2000 is refused.
    if (area.size == 0 || area.offset > kFlashSize || area.size > kFlashSize - area.offset) {
      *error = "a layout area lies outside the flash image";
      return false;
    }
    any_signed = any_signed || (area.attributes & kAttrSigned) != 0;
  }
  if (!any_signed && !options.allow_no_signed_area) {
    *error = "the layout has no signed area";
    return false;
  }
  const long file = FindHeaderFile(image);
  if (file >= 0) {
    // The finished header is written into this file after signing, which would change signed bytes
    // if the ranges overlapped. Ranges that merely touch are accepted.
    for (const auto& area : layout)
      if ((area.attributes & kAttrSigned) && static_cast<uint64_t>(file) < area.offset + area.size &&
          area.offset < static_cast<uint64_t>(file) + kHeaderFileSize) {
        *error = "the embedded header file lies in a signed area; it cannot sign itself";
        return false;
      }
  }

  std::vector<uint8_t> header;
  const Guid cert_type = options.form == SignatureForm::kRsa ? kRsa2048Sha256CertTypeGuid : kPkcs7CertTypeGuid;
  // Lays out the header for a given certificate length. It has to run before signing, and any
  // signature bytes must be placed after the last call.
  auto place = [&](uint32_t cert_length) {
    return LayOutHeader(header, options.flags, cert_type, cert_length, layout, error);
  };

  if (options.form == SignatureForm::kRsa) {
    const Bytes modulus = Modulus(options.key.get());
    if (modulus.empty()) {
      *error = "the signing key must be RSA-2048";
      return false;
    }
    // The length already counts all chain entries, although they are filled in later, because the
    // header is signed with this length in it.
    if (!place(kRsaCertLength + kChainEntrySize * static_cast<uint32_t>(options.chain_keys.size()))) return false;
    // Hash GUID and modulus go in before SignedMessage is given the header. The fields follow each
    // other: 56 + 16 = 72, 72 + 256 = 328, 328 + 256 = 584.
    std::memcpy(&header[56], kSha256HashGuid.data(), 16);
    std::memcpy(&header[72], modulus.data(), 256);
    Bytes signature;
    if (!SignDigest(options.key.get(), Sha256(SignedMessage(header.data(), image.data(), image.size())),
                    options.flags & kFlagPss, &signature)) {
      *error = "OpenSSL could not sign the capsule";
      return false;
    }
    // Must be in place before the chain keys sign: without kFlagChainKeyOnly they cover the
    // certificate block from offset 32, this signature included.
    std::memcpy(&header[328], signature.data(), 256);
    // Each chain key vouches for the capsule's key (or the whole RSA certificate block).
    const Bytes vouched = (options.flags & kFlagChainKeyOnly) ? modulus : Bytes(&header[32], &header[32] + kRsaCertLength);
    for (size_t i = 0; i < options.chain_keys.size(); ++i) {
      // Entries start right after the RSA block and hold a hash GUID at 0, a modulus at 16 and a
      // signature at 272.
      uint8_t* entry = &header[584 + kChainEntrySize * i];
      const Bytes chain_modulus = Modulus(options.chain_keys[i].get());
      Bytes chain_signature;
      if (chain_modulus.empty() ||
          !SignDigest(options.chain_keys[i].get(), Sha256(vouched), options.flags & kFlagPss, &chain_signature)) {
        *error = "a chain key must be RSA-2048";
        return false;
      }
      std::memcpy(entry, kSha256HashGuid.data(), 16);
      std::memcpy(entry + 16, chain_modulus.data(), 256);
      std::memcpy(entry + 272, chain_signature.data(), 256);
    }
  } else {
    // The signed header bytes include the certificate length: sign until the length holds.
    Bytes der;
    // A first guess: 24 bytes of certificate fields (offsets 32 to 55) plus room for 2048 bytes of
    // DER.
    uint32_t cert_length = 24 + 2048;
    bool settled = false;
    // If the first DER has 1500 bytes, the next round lays out and signs with length 1524 and
    // settles when the DER is 1500 bytes again. Four rounds without a match is an error.
    for (int attempt = 0; attempt < 4 && !settled; ++attempt) {
      if (!place(cert_length)) return false;
      if (!SignPkcs7(options, SignedMessage(header.data(), image.data(), image.size()), &der, error)) return false;
      settled = der.size() + 24 == cert_length;
      cert_length = static_cast<uint32_t>(der.size() + 24);
    }
    if (!settled) {
      *error = "the PKCS#7 signature does not keep one length";
      return false;
    }
    std::memcpy(&header[56], der.data(), der.size());
  }

  // Comes after signing and before the image is appended, so the capsule carries the header both
  // in front and inside the image.
  if (file >= 0) EmbedHeader(image, header);
  capsule->assign(header.begin(), header.end());
  capsule->insert(capsule->end(), image.begin(), image.end());
  return true;
}

// Problems are collected rather than ending the read, so one call can report several. It returns
// early only where the remaining offsets cannot be followed.
CapsuleInfo InspectCapsule(const std::vector<uint8_t>& capsule) {
  CapsuleInfo info;
  // The fixed fields end with the certificate type GUID, at 40 + 16 = 56.
  if (capsule.size() < 56) {
    info.problems.push_back("shorter than the 56-byte header start");
    return info;
  }
  const uint8_t* h = capsule.data();
  info.guid_ok = std::memcmp(h, kCapsuleGuid.data(), 16) == 0;
  if (!info.guid_ok) info.problems.push_back("no capsule GUID at offset 0");
  info.header_size = static_cast<uint32_t>(Get(h + 16, 4));
  info.flags = static_cast<uint32_t>(Get(h + 20, 4));
  info.capsule_size = static_cast<uint32_t>(Get(h + 24, 4));
  info.image_offset = static_cast<uint16_t>(Get(h + 28, 2));
  info.layout_offset = static_cast<uint16_t>(Get(h + 30, 2));
  info.cert_length = static_cast<uint32_t>(Get(h + 32, 4));
  info.cert_revision = static_cast<uint16_t>(Get(h + 36, 2));
  info.cert_type = static_cast<uint16_t>(Get(h + 38, 2));
  info.pkcs7 = std::memcmp(h + 40, kPkcs7CertTypeGuid.data(), 16) == 0;
  if (info.cert_type != kCertTypeGuid) info.problems.push_back("certificate type is not 0x0EF1");
  if (info.capsule_size > kCapsuleSize) info.problems.push_back("capsule size above 0x2001000");
  if (info.header_size > kHeaderSize || info.header_size > info.capsule_size)
    info.problems.push_back("header size above 0x1000 or the capsule size");
  if (info.image_offset != info.header_size) info.problems.push_back("image offset differs from the header size");
  if (info.image_offset < info.layout_offset + 48u) info.problems.push_back("image offset below layout offset + 48");
  // The 64-bit constant keeps a certificate length near 4 GiB from wrapping to a small sum.
  if (info.layout_offset < info.cert_length + 32ull) info.problems.push_back("layout overlaps the certificate");
  if (!info.pkcs7 && info.cert_length < kRsaCertLength) info.problems.push_back("RSA certificate shorter than 552 bytes");
  if (capsule.size() != info.capsule_size) info.problems.push_back("file size differs from the capsule size");
  // Everything below depends on this: the layout length and the image size are differences that
  // would otherwise go negative or wrap.
  if (info.image_offset > capsule.size() || info.layout_offset >= info.image_offset) return info;
  if (!info.pkcs7 && capsule.size() >= 584) {
    info.modulus.assign(h + 72, h + 328);
    // An entry must fit both the certificate and the file, and a zero first modulus byte ends the
    // list; a 2048-bit modulus never starts with zero. With length 552 the certificate ends at
    // 584, so there are no entries.
    for (uint64_t at = 584; at + kChainEntrySize <= 32ull + info.cert_length && at + kChainEntrySize <= capsule.size() &&
                            h[at + 16] != 0;
         at += kChainEntrySize)
      ++info.chain_entries;
  }
  info.layout = DecodeLayout(h + info.layout_offset, info.image_offset - info.layout_offset);
  // Firmware identifier: GUID then "$FID" in a signed area marked for the search.
  const uint8_t* image = h + info.image_offset;
  const size_t image_size = capsule.size() - info.image_offset;
  for (const auto& area : info.layout) {
    if (info.has_firmware_id) break;
    // Areas of 87 bytes or less are skipped, which also keeps the subtraction in the search bound
    // from wrapping.
    if (!(area.attributes & kAttrSigned) || !(area.attributes & (kAttrFirmwareId2 | kAttrFirmwareId8)) ||
        area.size <= 87 || area.offset > image_size || area.size > image_size - area.offset)
      continue;
    // The furthest byte read from a match is p[62], so stopping 87 bytes before the end stays
    // inside the area.
    for (uint32_t i = 0; i <= area.size - 87; ++i) {
      const uint8_t* p = image + area.offset + i;
      if (std::memcmp(p, kFirmwareIdGuid.data(), 16) == 0 && std::memcmp(p + 16, "$FID", 4) == 0) {
        info.has_firmware_id = true;
        info.project_tag.assign(reinterpret_cast<const char*>(p + 16 + 7), 5);
        // Collects digits until another character or position 47, and keeps leading zeros: "07"
        // stays "07".
        auto digits = [&](int at) {
          std::string s;
          for (int k = at; k < 47 && p[16 + k] >= '0' && p[16 + k] <= '9'; ++k) s += static_cast<char>(p[16 + k]);
          return s;
        };
        info.major = digits(38);
        info.minor = digits(41);
        break;
      }
    }
  }
  return info;
}

// An empty file succeeds with empty data. After a short read the result is false, but data already
// has the full size.
bool ReadFile(const std::string& path, std::vector<uint8_t>* data) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  data->resize(size > 0 ? size : 0);
  const bool ok = size >= 0 && std::fread(data->data(), 1, data->size(), f) == data->size();
  std::fclose(f);
  return ok;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose comes first so that the file is closed in either case, and because buffered write
  // errors may show only there.
  return std::fclose(f) == 0 && ok;
}

}  // namespace capsule
