// SignatureVerifier's module state and its five SignatureService operations.
#pragma once

#include "firmware/crypto/SignatureService.h"
#include "firmware/runtime/ModuleRuntime.h"

// The platform key as loaded from its HOB, in this module's pool.
struct PlatformKey {
  BOOLEAN Present;
  EFI_GUID Algorithm;
  UINT32 Length;
  UINT8* Bytes;
};
extern PlatformKey gPlatformKey;

// Reads the first platform key HOB; a missing or malformed HOB leaves no key.
VOID LoadPlatformKey(VOID);

extern CONST EFI_GUID gSignatureServiceProtocolGuid;
extern CONST EFI_GUID gPlatformKeyGuid;
extern CONST EFI_GUID gCertRsa2048Guid;
extern CONST EFI_GUID gCertSha256Guid;
extern CONST EFI_GUID gCertX509Guid;
extern CONST EFI_GUID gHashSha1Guid;
extern CONST EFI_GUID gHashSha1NoPadGuid;

// RSA-2048 with exponent 65537: modulus and result block sizes.
#define RSA2048_BYTES 256

EFI_STATUS EFIAPI ServiceVerifyPkcs1(SignatureService* This, KeyHandle* PublicKey, KeyHandle* Digest,
                                     CONST UINT8* Signature, UINTN SignatureSize, UINT32 Flags);
EFI_STATUS EFIAPI ServiceVerifyPkcs7(SignatureService* This, CONST UINT8* P7, UINTN P7Size, CONST UINT8* Trusted,
                                     UINTN TrustedSize, UINT8** Data, UINTN* DataSize, UINT8 Operation, UINT32 Flags);
EFI_STATUS EFIAPI ServiceHash(SignatureService* This, CONST EFI_GUID* Algorithm, UINTN RangeCount,
                              CONST VOID* CONST* RangeAddresses, CONST UINTN* RangeLengths, UINT8* Digest);
EFI_STATUS EFIAPI ServiceHashBlocks(SignatureService* This, CONST EFI_GUID* Algorithm, UINTN RangeCount,
                                    CONST VOID* CONST* RangeAddresses, CONST UINTN* RangeLengths, UINT8* Digest,
                                    CONST VOID* Blocks, UINTN BlockSize, UINTN BlockCount, UINT8* BlockDigests);
EFI_STATUS EFIAPI ServiceGetKey(SignatureService* This, KeyHandle* Key, CONST EFI_GUID* KeyId, UINTN BufferLength,
                                UINT32 Flags);
EFI_STATUS EFIAPI ServiceVerifyKey(SignatureService* This, CONST EFI_GUID* KeyId, KeyHandle* Key);
