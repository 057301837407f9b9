// PKCS#7 SignedData verification and certificate operations behind VerifyPkcs7.
//
// Caution: P7, Trusted and the data buffer are outside input.
#pragma once

#include "firmware/include/uefi/UefiBaseType.h"

// Status with every bit set: the PKCS#7 pointer or its length is missing.
#define PKCS7_STATUS_NO_INPUT ((EFI_STATUS)~(EFI_STATUS)0)

// VerifyPkcs7 operation codes.
enum {
  Pkcs7OpNone = 0,
  Pkcs7OpVerify = 1,
  Pkcs7OpSignerCertificate = 2,
  Pkcs7OpTopCertificate = 3,
  Pkcs7OpChainCheck = 4,
  Pkcs7OpValidateCertificateChain = 5,
  Pkcs7OpDigestAlgorithm = 6,
  Pkcs7OpVerifyTopCertificate = 7,
  Pkcs7OpVerifySignerCertificate = 8,
  Pkcs7OpVerifySignerKeyDigest = 9,
  Pkcs7OpVerifyAnchorSearch = 10,
  Pkcs7OpVerifySignerModulus = 11,
  Pkcs7OpChainCheckAnchorSearch = 12,
  Pkcs7OpVerifyTopModulus = 13,
  Pkcs7OpTopModulus = 14,
  Pkcs7OpSignerModulus = 15,
  Pkcs7OpVerifyTimeStamp = 16,
  Pkcs7OpUsedCertificates = 17,
  Pkcs7OpUnusedCertificates = 18,
  Pkcs7OpSubjectName = 19,
  Pkcs7OpCount = 20,
};

// One VerifyPkcs7 operation (0..19): PKCS7_STATUS_NO_INPUT for a missing P7, EFI_SUCCESS, or
// EFI_SECURITY_VIOLATION for everything else (parse error, mismatch, arena exhaustion, unknown
// operation). Temporaries come from the crypto arena and are all released before returning; only
// the certificate lists of operations 17 and 18 outlive the call (boot pool, the caller frees them).
// Time-stamp time (operation 16): seconds since 1970-01-01 UTC of the token's genTime, truncated
// to 32 bits.
EFI_STATUS Pkcs7Verify(CONST UINT8* P7, UINTN P7Size, CONST UINT8* Trusted, UINTN TrustedSize, UINT8** Data,
                       UINTN* DataSize, UINT8 Operation);

// Boot-time pool allocation for the certificate lists of operations 17 and 18, provided by the
// module (and by host test programs).
extern "C" VOID* CryptoAllocateBootPool(UINTN Size);
