// Ostrel's interface: the request blocks of software SMIs 0x1D (LoadImage), 0x1E (GetPolicy)
// and 0x1F (SetMethod), the RomAreaEntry list and the SecureFlashInterface protocol. The OS
// side, tests and tools include this header for the block layouts.
#pragma once

#include "firmware/include/uefi/UefiBaseType.h"

#define SECURE_FLASH_INTERFACE_GUID {0x3BF4AF16, 0xAB7C, 0x4B43, {0x89, 0x8D, 0xAB, 0x26, 0xAC, 0x5D, 0xDC, 0x6C}}

#define SECURE_FLASH_SMI_LOAD_IMAGE 0x1D
#define SECURE_FLASH_SMI_GET_POLICY 0x1E
#define SECURE_FLASH_SMI_SET_METHOD 0x1F

// Size of the image buffer: a capsule header page and the 32 MiB flash image.
#define SECURE_FLASH_IMAGE_BUFFER_SIZE 0x2001000u
#define SECURE_FLASH_FLASH_SIZE 0x2000000u
#define SECURE_FLASH_BLOCK_SIZE 0x1000u
#define SECURE_FLASH_BLOCK_COUNT 8192u
#define SECURE_FLASH_DIGEST_TABLE_SIZE 0x40000u  // 8192 SHA-256 digests
#define SECURE_FLASH_DIGEST_FILL 0xDB

// Policy byte bits.
#define SECURE_FLASH_PERMIT_RECOVERY 0x1  // operation 1
#define SECURE_FLASH_PERMIT_CAPSULE 0x2   // operation 2 (and the soft-off handler)
#define SECURE_FLASH_PERMIT_FLASH 0x4     // operation 4 and runtime writes

// FlashUpdateBlock operations.
#define SECURE_FLASH_OP_RECOVERY 1
#define SECURE_FLASH_OP_CAPSULE 2
#define SECURE_FLASH_OP_FLASH 4

// RomAreaEntry attributes.
#define ROM_AREA_FIRMWARE_ID_2 0x2u
#define ROM_AREA_FIRMWARE_ID_8 0x8u
#define ROM_AREA_SIGNED 0x200u
#define ROM_AREA_POLICY_1 0x400u

#pragma pack(push, 1)

// 24 bytes; a list ends at an entry whose size is 0.
typedef struct {
  UINT64 Address;     // as the flash protocol sees it
  UINT32 Offset;      // in the flash image
  UINT32 Size;
  UINT32 Type;        // not read
  UINT32 Attributes;
} ROM_AREA_ENTRY;

// SMI 0x1D: 24 bytes read, status written back.
typedef struct {
  UINT64 DataAddress;  // physical address of the chunk
  UINT32 Offset;       // in the image buffer
  UINT32 Count;
  UINT8 Status;        // 0 stored and read back equal, 1 otherwise
  UINT8 Reserved[7];
} FLASH_LOAD_BLOCK;

// SMI 0x1E: 259 bytes.
typedef struct {
  UINT8 Policy[2];
  UINT8 Key[256];  // the platform key, the rest 0xFF
  UINT8 Status;
} FLASH_POLICY_BLOCK;

// SMI 0x1F: the 29-byte FlashUpdateBlock, then status and handle (36 bytes in all).
typedef struct {
  UINT8 Operation;
  UINT32 RegionMask;     // bit 0 selects policy byte 1
  UINT8 Name[16];        // operation 1: file name; 2 and 4: first 8 bytes a capsule address
  UINT32 ImageSize;
  UINT32 MonotonicCounter;
} FLASH_UPDATE_BLOCK;

typedef struct {
  FLASH_UPDATE_BLOCK Update;
  UINT8 Status;          // 0 success, 1 failure
  UINT8 Reserved[2];
  UINT32 Handle;
} FLASH_METHOD_BLOCK;

#pragma pack(pop)

static_assert(sizeof(ROM_AREA_ENTRY) == 24, "RomAreaEntry is 24 bytes");
static_assert(sizeof(FLASH_LOAD_BLOCK) == 24, "FlashLoadBlock is 24 bytes");
static_assert(sizeof(FLASH_POLICY_BLOCK) == 259, "FlashPolicyBlock is 259 bytes");
static_assert(sizeof(FLASH_UPDATE_BLOCK) == 29, "FlashUpdateBlock is 29 bytes");
static_assert(sizeof(FLASH_METHOD_BLOCK) == 36, "the SMI 0x1F block is 36 bytes");

typedef struct _SECURE_FLASH_INTERFACE SECURE_FLASH_INTERFACE;

typedef EFI_STATUS(EFIAPI* SECURE_FLASH_LOAD_IMAGE)(FLASH_LOAD_BLOCK* Block);
typedef EFI_STATUS(EFIAPI* SECURE_FLASH_GET_POLICY)(FLASH_POLICY_BLOCK* Block);
typedef EFI_STATUS(EFIAPI* SECURE_FLASH_SET_METHOD)(FLASH_METHOD_BLOCK* Block);
// Image: in, the buffer holding a capsule or a bare flash image; out, the flash image.
typedef EFI_STATUS(EFIAPI* SECURE_FLASH_AUTHENTICATE)(UINT8** Image, UINT8** Header);

struct _SECURE_FLASH_INTERFACE {
  SECURE_FLASH_LOAD_IMAGE LoadImage;
  SECURE_FLASH_GET_POLICY GetPolicy;
  SECURE_FLASH_SET_METHOD SetMethod;
  SECURE_FLASH_AUTHENTICATE Authenticate;
  UINT8* Image;                    // being verified or verified: the flash image inside the capsule
  ROM_AREA_ENTRY* VerifiedLayout;  // SMRAM copy of the verified capsule's list
  UINT8* DigestTable;              // SMRAM digest table
  UINT32 Handle;                   // first four bytes of digest 0 after an operation 4, else 0
};
