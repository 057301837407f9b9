// Byte layout of the board's signed capsule file and of the flash image it carries, as the
// capsule tool writes them. Everything is little-endian.
//
// Capsule file (header, then the 32 MiB flash image):
//   0    16  capsule GUID 4A3CA68B-7723-48FB-803D-578CC1FEC44D
//   16    4  header size (0x1000)
//   20    4  flags: bit 0 PSS (else PKCS#1 v1.5), bit 1 header bytes 0..55 signed too,
//            bit 2 a key-chain signature covers only the capsule's 256-byte modulus
//   24    4  capsule size (0x2001000)
//   28    2  image offset (= header size)
//   30    2  layout offset (RomAreaEntry list)
//   32    4  certificate length, counted from offset 32 (WIN_CERTIFICATE)
//   36    2  certificate revision (0x0200)
//   38    2  certificate type 0x0EF1
//   40   16  certificate type GUID: 4AAFD29D-... selects PKCS#7, anything else the RSA form
//   56    .  certificate data
//     RSA form:   56 hash type GUID, 72 modulus (256), 328 signature (256),
//                 584 + 528 i: key-chain entry (16 bytes, modulus 256, signature 256)
//     PKCS#7:     DER SignedData of certificate length - 24 bytes (detached)
//   layout offset: RomAreaEntry list (24 bytes each, ends at an entry of size 0)
//     0 8 address as the flash protocol sees it, 8 4 image offset, 12 4 size, 16 4 type,
//     20 4 attributes (0x200 signed, 0x400 policy byte 1, 0x2/0x8 firmware identifier search)
#pragma once

#include <array>
#include <cstdint>

namespace capsule {

using Guid = std::array<uint8_t, 16>;

// A GUID in its UEFI byte order from the text form's fields.
constexpr Guid MakeGuid(uint32_t d1, uint16_t d2, uint16_t d3, std::array<uint8_t, 8> d4) {
  Guid g{};
  for (int i = 0; i < 4; ++i) g[i] = static_cast<uint8_t>(d1 >> (8 * i));
  for (int i = 0; i < 2; ++i) g[4 + i] = static_cast<uint8_t>(d2 >> (8 * i));
  for (int i = 0; i < 2; ++i) g[6 + i] = static_cast<uint8_t>(d3 >> (8 * i));
  for (int i = 0; i < 8; ++i) g[8 + i] = d4[i];
  return g;
}

inline constexpr Guid kCapsuleGuid =
    MakeGuid(0x4A3CA68B, 0x7723, 0x48FB, {0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D});
inline constexpr Guid kPkcs7CertTypeGuid =
    MakeGuid(0x4AAFD29D, 0x68DF, 0x49EE, {0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7});
// EFI_CERT_TYPE_RSA2048_SHA256_GUID: what the RSA form carries in its type GUID.
inline constexpr Guid kRsa2048Sha256CertTypeGuid =
    MakeGuid(0xA7717414, 0xC616, 0x4977, {0x94, 0x20, 0x84, 0x47, 0x12, 0xA7, 0x35, 0xBF});
// EFI_HASH_ALGORITHM_SHA256_GUID, written as the hash type of the RSA form and the chain entries.
inline constexpr Guid kSha256HashGuid =
    MakeGuid(0x51AA59DE, 0xFDF2, 0x4EA3, {0xBC, 0x63, 0x87, 0x5F, 0xB7, 0x84, 0x2E, 0xE9});
// The firmware file that holds the embedded capsule header, and its free-form sub-type GUID.
inline constexpr Guid kHeaderFileGuid =
    MakeGuid(0x414D94AD, 0x998D, 0x47D2, {0xBF, 0xCD, 0x4E, 0x88, 0x22, 0x41, 0xDE, 0x32});
inline constexpr Guid kHeaderSubtypeGuid =
    MakeGuid(0x5A88641B, 0xBBB9, 0x4AA6, {0x80, 0xF7, 0x49, 0x8A, 0xE4, 0x07, 0xC3, 0x1F});
// The firmware identifier block follows this GUID ("$FID").
inline constexpr Guid kFirmwareIdGuid =
    MakeGuid(0x2EBE0275, 0x6458, 0x4AF9, {0x91, 0xED, 0xD3, 0xF4, 0xED, 0xB1, 0x00, 0xAA});
// The identity block ("$BOOTEFI$") follows this GUID.
inline constexpr Guid kIdentityGuid =
    MakeGuid(0x4CC14F19, 0xC626, 0x4AB6, {0x9D, 0xEA, 0xCA, 0x6C, 0x01, 0xFD, 0x10, 0xCD});
// Platform key kinds (the key HOB's algorithm GUID).
inline constexpr Guid kCertRsa2048Guid =
    MakeGuid(0x3C5766E8, 0x269C, 0x4E34, {0xAA, 0x14, 0xED, 0x77, 0x6E, 0x85, 0xB3, 0xB6});
inline constexpr Guid kCertSha256Guid =
    MakeGuid(0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28});
inline constexpr Guid kCertX509Guid =
    MakeGuid(0xA5C059A1, 0x94E4, 0x4AA7, {0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72});
// Name of the platform key HOB (and its identifier at the signature service).
inline constexpr Guid kPlatformKeyGuid =
    MakeGuid(0x4E0F9BD4, 0xE338, 0x4B26, {0x84, 0x3E, 0xBD, 0x3A, 0xD9, 0xB2, 0x83, 0x7B});
// GUID HOB that carries the running layout when no firmware volume holds the header file.
inline constexpr Guid kRunningLayoutHobGuid =
    MakeGuid(0xD7642443, 0x87B7, 0x4832, {0x96, 0x07, 0x0E, 0x1E, 0xA8, 0x1C, 0x1D, 0x86});

constexpr uint32_t kFlashSize = 0x2000000;
constexpr uint32_t kHeaderSize = 0x1000;
constexpr uint32_t kCapsuleSize = kHeaderSize + kFlashSize;  // 0x2001000
constexpr uint16_t kCertTypeGuid = 0x0EF1;  // WIN_CERT_TYPE_EFI_GUID
constexpr uint16_t kCertRevision = 0x0200;
constexpr uint32_t kRsaCertLength = 552;  // 24 + 16 + 256 + 256
constexpr uint32_t kChainEntrySize = 528;
constexpr uint32_t kEntrySize = 24;

constexpr uint32_t kFlagPss = 0x1;
constexpr uint32_t kFlagSignHeader = 0x2;
constexpr uint32_t kFlagChainKeyOnly = 0x4;

constexpr uint32_t kAttrFirmwareId2 = 0x2;
constexpr uint32_t kAttrFirmwareId8 = 0x8;
constexpr uint32_t kAttrSigned = 0x200;
constexpr uint32_t kAttrPolicy1 = 0x400;

// The firmware file holding the embedded header: 24-byte file header, 4-byte section header,
// the 16-byte sub-type GUID, then the header itself.
constexpr uint32_t kHeaderFileOverhead = 44;
constexpr uint32_t kHeaderFileSize = kHeaderFileOverhead + kHeaderSize;  // 0x102C

// Where the flash protocol sees the flash: flash offsets are used as addresses.
constexpr uint64_t kFlashAddressBase = 0;

}  // namespace capsule
