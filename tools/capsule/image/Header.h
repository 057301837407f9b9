// The signed capsule header's structure, without its signature: the fixed fields, the
// certificate's place and the layout list; the bytes a signature covers; the embedded copy in
// the flash image. No cryptography here (see ../Capsule.h for signing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/capsule/image/CapsuleFormat.h"
#include "tools/capsule/image/FlashImage.h"
#include "tools/capsule/image/Layout.h"

namespace capsule {

// Fills a 0x1000-byte header: GUID, sizes, flags, image offset, certificate header (type
// 0x0EF1, `cert_type`, `cert_length`), the certificate data cleared, and the layout list at the
// 16-byte boundary after the certificate. False when they do not fit.
bool LayOutHeader(std::vector<uint8_t>& header, uint32_t flags, const Guid& cert_type, uint32_t cert_length,
                  const std::vector<RomArea>& layout, std::string* error);

// The bytes the signature covers, in order: every signed area of the image, the first 56 header
// bytes when flag bit 1 is set, then the layout list with its terminator (never past the header).
std::vector<uint8_t> SignedMessage(const uint8_t* header, const uint8_t* image, size_t image_size);

// Copies the header into the image's embedded header file; false when the image has none.
bool EmbedHeader(std::vector<uint8_t>& image, const std::vector<uint8_t>& header);

// The board's default flash image with an unsigned header of the default layout embedded (the
// running firmware's layout; nothing checks its signature).
std::vector<uint8_t> BuildDefaultImage(const ImageOptions& options = ImageOptions());

}  // namespace capsule
