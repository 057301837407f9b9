// The outside bytes of authenticated variable writes: the descriptors at the
// front of the data of an authenticated SetVariable request, the EFI_TIME in
// them, and the EFI_SIGNATURE_LIST sequences the secure-boot key variables
// hold. Pure parsers: no module state, no service calls (certificates are
// checked through the caller's callback), so the fuzz target runs them alone.
#pragma once

#include "firmware/include/uefi/UefiBaseType.h"

// Time-based descriptor (EFI_VARIABLE_AUTHENTICATION_2), little-endian, unaligned:
//   0   EFI_TIME (16): Year u16, Month, Day, Hour, Minute, Second, Pad1 (u8 each),
//       Nanosecond u32, TimeZone i16, Daylight u8, Pad2 u8
//   16  WIN_CERTIFICATE_UEFI_GUID:
//       16  dwLength u32: 24 + certificate bytes, counted from offset 16
//       20  wRevision u16 = 0x0200
//       22  wCertificateType u16 = 0x0EF1 (WIN_CERT_TYPE_EFI_GUID)
//       24  CertType GUID = EFI_CERT_TYPE_PKCS7_GUID
//       40  CertData: DER PKCS#7 SignedData (detached), dwLength - 24 bytes
//   16 + dwLength: the variable's new data, to the end of the request
#define AUTH2_MIN_SIZE 40
#define AUTH2_CERT_OFFSET 16
#define AUTH_CERT_HEADER_SIZE 24
#define WIN_CERT_REVISION 0x0200
#define WIN_CERT_TYPE_EFI_GUID 0x0EF1

typedef struct {
  CONST UINT8* Time;  // 16 bytes
  CONST UINT8* Cert;  // the PKCS#7 bytes
  UINTN CertSize;
  CONST UINT8* Payload;
  UINTN PayloadSize;
} AUTH2_VIEW;

// EFI_SUCCESS, or EFI_SECURITY_VIOLATION for data shorter than 40 bytes, a
// certificate length below 24 or past the data, or another revision or type.
EFI_STATUS ParseTimeAuth(CONST UINT8* Data, UINTN Size, AUTH2_VIEW* View);

// Counter-based descriptor (EFI_VARIABLE_AUTHENTICATION), 560 bytes:
//   0    MonotonicCount u64
//   8    dwLength u32 = 552, 12 wRevision u16 = 0x0200, 14 wCertificateType u16 = 0x0EF1
//   16   CertType GUID = EFI_CERT_TYPE_RSA2048_SHA256_GUID
//   32   HashType GUID = EFI_HASH_ALGORITHM_SHA256_GUID
//   48   PublicKey: RSA-2048 modulus, 256 bytes big-endian (exponent 65537)
//   304  Signature: 256 bytes, PKCS#1 v1.5 of SHA-256(new data || MonotonicCount bytes)
//   560  the variable's new data
#define AUTH1_SIZE 560
#define AUTH1_CERT_LENGTH 552
#define AUTH1_KEY_OFFSET 48
#define AUTH1_SIGNATURE_OFFSET 304
#define AUTH_RSA_SIZE 256

typedef struct {
  UINT64 Count;
  CONST UINT8* CountBytes;  // 8 bytes, as signed
  CONST UINT8* PublicKey;   // 256 bytes
  CONST UINT8* Signature;   // 256 bytes
  CONST UINT8* Payload;
  UINTN PayloadSize;
} AUTH1_VIEW;

EFI_STATUS ParseCounterAuth(CONST UINT8* Data, UINTN Size, AUTH1_VIEW* View);

// EFI_TIME (16 bytes) to seconds since 1900-01-01 00:00:00; FALSE when a
// field is out of range (years 1900..9999, real calendar days).
BOOLEAN AuthTimeToCount(CONST UINT8* Time, UINT64* Count);
BOOLEAN AuthTimeIsZero(CONST UINT8* Time);
// Pad1, Nanosecond, TimeZone, Daylight and Pad2 are all zero.
BOOLEAN AuthTimeExtrasZero(CONST UINT8* Time);

// EFI_SIGNATURE_LIST, little-endian, unaligned; lists follow each other:
//   0   SignatureType GUID
//   16  SignatureListSize u32: the whole list
//   20  SignatureHeaderSize u32: must be 0
//   24  SignatureSize u32: each EFI_SIGNATURE_DATA (16-byte owner GUID + signature)
//   28  SignatureHeaderSize bytes, then (ListSize - 28) / SignatureSize entries
#define SIGNATURE_LIST_HEADER_SIZE 28
#define SIGNATURE_OWNER_SIZE 16
#define SIGNATURE_LISTS_MAX 0x20000

// Checks one DER X.509 certificate; TRUE when it parses.
typedef BOOLEAN (*AUTH_CERT_CHECK)(CONST UINT8* Der, UINTN Size, VOID* Context);

// EFI_SUCCESS when Data is a sequence of lists of known types with the
// sizes those types need (X.509 entries checked with CheckCert), else
// EFI_INVALID_PARAMETER. Lists counts them (may be null).
EFI_STATUS CheckSignatureLists(CONST UINT8* Data, UINTN Size, UINTN* Lists, AUTH_CERT_CHECK CheckCert,
                               VOID* Context);

// A walk over the entries of a list sequence (bounded even on bytes that
// were never checked: a list that does not fit ends the walk).
typedef struct {
  CONST UINT8* Data;
  UINTN Size;
  UINTN List;   // offset of the current list
  UINTN Entry;  // offset of the next entry, 0 before the first list
} SIGNATURE_WALK;

typedef struct {
  CONST UINT8* Type;       // 16-byte SignatureType of its list
  CONST UINT8* Signature;  // after the owner GUID
  UINTN SignatureSize;     // without the owner GUID
  CONST UINT8* Whole;      // owner GUID + signature
  UINTN WholeSize;
} SIGNATURE_ENTRY;

VOID SignatureWalkStart(SIGNATURE_WALK* Walk, CONST UINT8* Data, UINTN Size);
BOOLEAN SignatureWalkNext(SIGNATURE_WALK* Walk, SIGNATURE_ENTRY* Entry);

// The entries of New (checked lists) that are neither in Old nor earlier in
// New, as lists of their types in Out. The size written (0: nothing new), or
// AUTH_LISTS_TOO_LARGE when Out is too small.
UINTN SignatureListsWithoutDuplicates(CONST UINT8* Old, UINTN OldSize, CONST UINT8* New, UINTN NewSize, UINT8* Out,
                                      UINTN Capacity);

#define AUTH_LISTS_TOO_LARGE (~(UINTN)0)

extern CONST EFI_GUID gCertX509Guid;                // EFI_CERT_X509_GUID (signature type)
extern CONST EFI_GUID gCertSha256Guid;              // EFI_CERT_SHA256_GUID (signature type)
extern CONST EFI_GUID gCertTypePkcs7Guid;           // CertType of the time-based descriptor
extern CONST EFI_GUID gCertTypeRsa2048Sha256Guid;   // CertType of the counter-based descriptor
extern CONST EFI_GUID gAuthHashSha256Guid;          // its HashType (EFI_HASH_ALGORITHM_SHA256_GUID)
