/*
 * Builds the unsigned capsule header and gathers the bytes that a signature over it covers. The
 * header has to be laid out first, because its flags, offsets and layout list decide which parts
 * of the image are collected and in what order. Certificate data starts at offset 56, just past
 * the header prefix that can be signed, so it can be filled in afterwards. A finished header can
 * then be copied into the flash image.
 */
#include "tools/capsule/image/Header.h"

#include <cstring>

namespace capsule {

namespace {
void Put(uint8_t* p, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint64_t Get(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}
}  // namespace

bool LayOutHeader(std::vector<uint8_t>& header, uint32_t flags, const Guid& cert_type, uint32_t cert_length,
                  const std::vector<RomArea>& layout, std::string* error) {
  header.assign(kHeaderSize, 0);
  const std::vector<uint8_t> list = EncodeLayout(layout);
  // The length counts from offset 32, so it already includes the 24-byte certificate header. For
  // the RSA form 32 + 552 = 584 rounds up to 592; the 14 default areas and terminator take 360
  // bytes and end at 952.
  const uint32_t layout_offset = (32 + cert_length + 15) & ~15u;
  if (layout_offset + list.size() > kHeaderSize) {
    *error = "certificate and layout do not fit the 0x1000-byte header";
    return false;
  }
  std::memcpy(header.data(), kCapsuleGuid.data(), 16);
  Put(&header[16], kHeaderSize, 4);
  Put(&header[20], flags, 4);
  Put(&header[24], kCapsuleSize, 4);
  Put(&header[28], kHeaderSize, 2);
  Put(&header[30], layout_offset, 2);
  Put(&header[32], cert_length, 4);
  Put(&header[36], kCertRevision, 2);
  Put(&header[38], kCertTypeGuid, 2);
  std::memcpy(&header[40], cert_type.data(), 16);
  std::memcpy(&header[layout_offset], list.data(), list.size());
  return true;
}

// Offsets, flags and the list are read from the header itself, so it must be readable up to its
// image offset and for at least 56 bytes.
std::vector<uint8_t> SignedMessage(const uint8_t* header, const uint8_t* image, size_t image_size) {
  const uint32_t image_offset = static_cast<uint32_t>(Get(header + 28, 2));
  const uint32_t layout_offset = static_cast<uint32_t>(Get(header + 30, 2));
  const uint32_t count = image_offset > layout_offset ? (image_offset - layout_offset) / kEntrySize : 0;
  std::vector<uint8_t> message;
  uint32_t walked = 0;
  for (; walked < count; ++walked) {
    const uint8_t* entry = header + layout_offset + walked * kEntrySize;
    const uint32_t offset = static_cast<uint32_t>(Get(entry + 8, 4));
    const uint32_t size = static_cast<uint32_t>(Get(entry + 12, 4));
    if (size == 0) break;
    // Testing the offset first keeps image_size - offset from wrapping below zero.
    if ((Get(entry + 20, 4) & kAttrSigned) != 0 && offset <= image_size && size <= image_size - offset)
      message.insert(message.end(), image + offset, image + offset + size);
  }
  if ((Get(header + 20, 4) & kFlagSignHeader) != 0) message.insert(message.end(), header, header + 56);
  // The extra entry is the terminator. If the entries fill the room without one, the clamp below
  // ends the list at the image offset.
  uint32_t list = kEntrySize * walked + kEntrySize;
  if (image_offset < layout_offset) return message;
  if (list > image_offset - layout_offset) list = image_offset - layout_offset;
  message.insert(message.end(), header + layout_offset, header + layout_offset + list);
  return message;
}

bool EmbedHeader(std::vector<uint8_t>& image, const std::vector<uint8_t>& header) {
  const long file = FindHeaderFile(image);
  if (file < 0 || header.size() != kHeaderSize) return false;
  std::memcpy(&image[file + kHeaderFileOverhead], header.data(), kHeaderSize);
  return true;
}

std::vector<uint8_t> BuildDefaultImage(const ImageOptions& options) {
  std::vector<uint8_t> image = BuildFlashImage(options);
  std::vector<uint8_t> header;
  std::string error;
  // The modulus and signature fields stay zero; only the hash type is added to the certificate
  // data.
  if (LayOutHeader(header, 0, kRsa2048Sha256CertTypeGuid, kRsaCertLength, DefaultLayout(), &error)) {
    std::memcpy(&header[56], kSha256HashGuid.data(), 16);
    EmbedHeader(image, header);
  }
  return image;
}

}  // namespace capsule
