// The signed capsule header at the start of a capsule (and embedded in a bare flash image).
//
//   0  16 capsule GUID 4A3CA68B-7723-48FB-803D-578CC1FEC44D
//   16  4 header size              20  4 flags (bit 0 PSS, bit 1 header signed, bit 2 chain key only)
//   24  4 capsule size             28  2 image offset           30  2 layout offset
//   32  4 certificate length (from offset 32)   36 2 revision   38  2 type (0x0EF1)
//   40 16 certificate type GUID (4AAFD29D-... PKCS#7, else the RSA form)
//   56  . certificate data
//     RSA form: 56 hash GUID, 72 modulus (256), 328 signature (256), 584 + 528 i chain entries
//       (16 bytes, modulus 256, signature 256)
//     PKCS#7 form: DER SignedData of certificate length - 24 bytes
#pragma once

#include "firmware/include/uefi/UefiBaseType.h"

#define CAPSULE_GUID {0x4A3CA68B, 0x7723, 0x48FB, {0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D}}
#define CAPSULE_PKCS7_CERT_GUID {0x4AAFD29D, 0x68DF, 0x49EE, {0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7}}
#define CAPSULE_HEADER_FILE_GUID {0x414D94AD, 0x998D, 0x47D2, {0xBF, 0xCD, 0x4E, 0x88, 0x22, 0x41, 0xDE, 0x32}}
#define CAPSULE_HEADER_SUBTYPE_GUID {0x5A88641B, 0xBBB9, 0x4AA6, {0x80, 0xF7, 0x49, 0x8A, 0xE4, 0x07, 0xC3, 0x1F}}
#define FIRMWARE_ID_GUID {0x2EBE0275, 0x6458, 0x4AF9, {0x91, 0xED, 0xD3, 0xF4, 0xED, 0xB1, 0x00, 0xAA}}

#define CAPSULE_FLAG_PSS 0x1u
#define CAPSULE_FLAG_SIGN_HEADER 0x2u
#define CAPSULE_FLAG_CHAIN_KEY_ONLY 0x4u

#define CAPSULE_MAX_SIZE 0x2001000u
#define CAPSULE_MAX_HEADER_SIZE 0x1000u
#define CAPSULE_CERT_TYPE 0x0EF1
#define CAPSULE_SIGNED_HEADER_BYTES 56u
#define CAPSULE_RSA_MODULUS_OFFSET 72u
#define CAPSULE_RSA_SIGNATURE_OFFSET 328u
#define CAPSULE_RSA_CHAIN_OFFSET 584u
#define CAPSULE_RSA_CERT_MIN_LENGTH 552u  // 24 + hash GUID + modulus + signature
#define CAPSULE_RSA_CHAIN_ENTRY_SIZE 528u
#define CAPSULE_RSA_KEY_SIZE 256u

// The embedded header's firmware file: 24-byte file header, 4-byte section header, sub-type GUID.
#define CAPSULE_FILE_HEADER_OFFSET 44u

#pragma pack(push, 1)
typedef struct {
  EFI_GUID CapsuleGuid;
  UINT32 HeaderSize;
  UINT32 Flags;
  UINT32 CapsuleSize;
  UINT16 ImageOffset;
  UINT16 LayoutOffset;
  UINT32 CertLength;
  UINT16 CertRevision;
  UINT16 CertType;
  EFI_GUID CertTypeGuid;
} SIGNED_CAPSULE_HEADER;
#pragma pack(pop)
static_assert(sizeof(SIGNED_CAPSULE_HEADER) == 56, "the fixed part of the header is 56 bytes");
