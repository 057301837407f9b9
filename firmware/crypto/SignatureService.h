// SignatureService: the SMM protocol of SignatureVerifier (digests, RSA PKCS#1 and PKCS#7
// checks, the platform key). Installed in the SMM protocol database; one call at a time, calls
// must not nest (the working arena and the result block are shared).
#pragma once

#include "firmware/include/uefi/UefiBaseType.h"

#define SIGNATURE_SERVICE_PROTOCOL_GUID \
  {0x91ABC830, 0x16FC, 0x4D9E, {0xA1, 0x89, 0x5F, 0xC8, 0xBB, 0x41, 0x14, 0x02}}

// Key and digest kinds (KeyHandle.Algorithm).
#define EFI_CERT_RSA2048_GUID {0x3C5766E8, 0x269C, 0x4E34, {0xAA, 0x14, 0xED, 0x77, 0x6E, 0x85, 0xB3, 0xB6}}
#define EFI_CERT_SHA256_GUID {0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}}
#define EFI_CERT_X509_GUID {0xA5C059A1, 0x94E4, 0x4AA7, {0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72}}
// Hash algorithms of the Hash operation.
#define EFI_HASH_ALGORITHM_SHA1_GUID {0x2AE9D80F, 0x3FB2, 0x4095, {0xB7, 0xB1, 0xE9, 0x31, 0x57, 0xB9, 0x46, 0xB6}}
#define EFI_HASH_ALGORITHM_SHA1_NOPAD_GUID \
  {0x24C5DC2F, 0x53E2, 0x40CA, {0x9E, 0xD6, 0xA5, 0xD9, 0xA4, 0x9F, 0x46, 0x3B}}
#define EFI_HASH_ALGORITHM_SHA256_GUID {0x51AA59DE, 0xFDF2, 0x4EA3, {0xBC, 0x63, 0x87, 0x5F, 0xB7, 0x84, 0x2E, 0xE9}}
#define EFI_HASH_ALGORITHM_SHA256_NOPAD_GUID \
  {0x8628752A, 0x6CB7, 0x4814, {0x96, 0xFC, 0x24, 0xA8, 0x15, 0xAC, 0x22, 0x26}}
#define EFI_HASH_ALGORITHM_SHA384_GUID {0xEFA96432, 0xDE33, 0x4DD2, {0xAE, 0xE6, 0x32, 0x8C, 0x33, 0xDF, 0x77, 0x7A}}
#define EFI_HASH_ALGORITHM_SHA512_GUID {0xCAA4381E, 0x750C, 0x4770, {0xB8, 0x70, 0x7A, 0x23, 0xB4, 0xE4, 0x21, 0x30}}
// The platform key's identifier (GetKey / VerifyKey) and the name of its GUID HOB.
#define PLATFORM_KEY_GUID {0x4E0F9BD4, 0xE338, 0x4B26, {0x84, 0x3E, 0xBD, 0x3A, 0xD9, 0xB2, 0x83, 0x7B}}

// VerifyPkcs1 flags.
#define SIGNATURE_PKCS1_V15 0x1
#define SIGNATURE_PKCS1_PSS 0x2

// The form in which keys and digests cross the interface.
typedef struct {
  EFI_GUID Algorithm;  // kind of key or digest (above)
  UINT32 Length;       // length of Bytes
  UINT8* Bytes;        // the key or digest
} KeyHandle;

typedef struct _SignatureService SignatureService;

// RSA-2048 signature (exactly 256 bytes) of a digest (20 bytes for SHA-1, else 32) with the
// modulus in PublicKey (EFI_CERT_RSA2048_GUID, 256 bytes, exponent 65537). Flags: PKCS#1 v1.5
// (1) or PSS with an 8-byte salt (2); v1.5 wins when both are set.
typedef EFI_STATUS(EFIAPI* SIGNATURE_VERIFY_PKCS1)(SignatureService* This, KeyHandle* PublicKey, KeyHandle* Digest,
                                                   CONST UINT8* Signature, UINTN SignatureSize, UINT32 Flags);
// PKCS#7 and certificate operations 0..19. A missing P7 gives a status with every bit set.
typedef EFI_STATUS(EFIAPI* SIGNATURE_VERIFY_PKCS7)(SignatureService* This, CONST UINT8* P7, UINTN P7Size,
                                                   CONST UINT8* Trusted, UINTN TrustedSize, UINT8** Data,
                                                   UINTN* DataSize, UINT8 Operation, UINT32 Flags);
// Digest of the concatenation of RangeCount ranges (pointers and lengths) into Digest, which
// the caller sizes for the algorithm (20, 32, 48 or 64 bytes).
typedef EFI_STATUS(EFIAPI* SIGNATURE_HASH)(SignatureService* This, CONST EFI_GUID* Algorithm, UINTN RangeCount,
                                           CONST VOID* CONST* RangeAddresses, CONST UINTN* RangeLengths,
                                           UINT8* Digest);
// The platform key: Algorithm and Length filled; the key copied into Key->Bytes when it points
// to a buffer of BufferLength bytes, else Key->Bytes set to the service's copy. Flags unread.
typedef EFI_STATUS(EFIAPI* SIGNATURE_GET_KEY)(SignatureService* This, KeyHandle* Key, CONST EFI_GUID* KeyId,
                                              UINTN BufferLength, UINT32 Flags);
// EFI_SUCCESS when Key is the platform key, EFI_SECURITY_VIOLATION when it is not.
typedef EFI_STATUS(EFIAPI* SIGNATURE_VERIFY_KEY)(SignatureService* This, CONST EFI_GUID* KeyId, KeyHandle* Key);

// SHA-256 of each of BlockCount consecutive BlockSize-byte blocks at Blocks (BlockSize a non-zero
// multiple of 64), 32 bytes each into BlockDigests, and in the same pass what Hash gives for
// Algorithm and the ranges into Digest; with blocks, no ranges and no Digest, Algorithm is unread.
// The two run interleaved where the processor allows, so one pass costs about one digest.
typedef EFI_STATUS(EFIAPI* SIGNATURE_HASH_BLOCKS)(SignatureService* This, CONST EFI_GUID* Algorithm,
                                                  UINTN RangeCount, CONST VOID* CONST* RangeAddresses,
                                                  CONST UINTN* RangeLengths, UINT8* Digest, CONST VOID* Blocks,
                                                  UINTN BlockSize, UINTN BlockCount, UINT8* BlockDigests);

struct _SignatureService {
  SIGNATURE_VERIFY_PKCS1 VerifyPkcs1;
  SIGNATURE_VERIFY_PKCS7 VerifyPkcs7;
  SIGNATURE_HASH Hash;
  SIGNATURE_GET_KEY GetKey;
  SIGNATURE_VERIFY_KEY VerifyKey;
  SIGNATURE_HASH_BLOCKS HashBlocks;  // added after the five operations; callers of those see no change
};
