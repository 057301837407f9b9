// Authenticate: finds the signed capsule header of a capsule or of a bare flash image, checks
// it, checks the signature with the platform key (directly, through a key chain, or PKCS#7)
// over the signed areas, then applies the firmware identifier and rollback rule.
//
// Caution: this file handles external input. The capsule lives in the image buffer, which the
// OS side filled; every offset and length in it is checked before it is used.
#include "firmware/secure_flash/Ostrel.h"

static CONST EFI_GUID kCapsuleGuid = CAPSULE_GUID;
static CONST EFI_GUID kPkcs7CertGuid = CAPSULE_PKCS7_CERT_GUID;
static CONST EFI_GUID kHeaderFileGuid = CAPSULE_HEADER_FILE_GUID;
static CONST EFI_GUID kHeaderSubtypeGuid = CAPSULE_HEADER_SUBTYPE_GUID;
static CONST EFI_GUID kPlatformKeyGuid = PLATFORM_KEY_GUID;
static CONST EFI_GUID kRsa2048Guid = EFI_CERT_RSA2048_GUID;
static CONST EFI_GUID kCertSha256Guid = EFI_CERT_SHA256_GUID;
static CONST EFI_GUID kCertX509Guid = EFI_CERT_X509_GUID;
static CONST EFI_GUID kSha256Guid = EFI_HASH_ALGORITHM_SHA256_GUID;
static CONST EFI_GUID kSha384Guid = EFI_HASH_ALGORITHM_SHA384_GUID;
static CONST EFI_GUID kSha512Guid = EFI_HASH_ALGORITHM_SHA512_GUID;

#define MAX_LAYOUT_ENTRIES (CAPSULE_MAX_HEADER_SIZE / sizeof(ROM_AREA_ENTRY))

BOOLEAN GuidEqual(CONST VOID* A, CONST EFI_GUID* B) { return CompareMem(A, B, sizeof(EFI_GUID)) == 0; }

static BOOLEAN IsPkcs7Form(CONST SIGNED_CAPSULE_HEADER* Header) {
  return GuidEqual(&Header->CertTypeGuid, &kPkcs7CertGuid);
}

BOOLEAN HeaderIsValid(CONST SIGNED_CAPSULE_HEADER* Header) {
  if (Header->CertType != CAPSULE_CERT_TYPE || Header->CapsuleSize > CAPSULE_MAX_SIZE ||
      Header->HeaderSize > CAPSULE_MAX_HEADER_SIZE || Header->HeaderSize > Header->CapsuleSize ||
      Header->ImageOffset != Header->HeaderSize || (UINT32)Header->ImageOffset < (UINT32)Header->LayoutOffset + 48 ||
      (UINT64)Header->LayoutOffset < (UINT64)Header->CertLength + 32) {
    return FALSE;
  }
  // The RSA form reads the modulus and signature at 72..583: a shorter certificate would put
  // them over the layout list. A PKCS#7 certificate needs at least one byte of data.
  return IsPkcs7Form(Header) ? Header->CertLength > 24 : Header->CertLength >= CAPSULE_RSA_CERT_MIN_LENGTH;
}

// Embedded header file at a 4-byte aligned position P:
//   P+0 16 file name GUID 414D94AD-...   P+18 1 file type 2   P+20 3 file size
//   P+28 16 sub-type GUID 5A88641B-...   P+44 the signed capsule header (its size at P+60)
// The first position with the name, type and sub-type decides: it is the header when the file
// holds the whole header and the capsule GUID stands at P+44; otherwise nothing is found.
// With WholeHeader the header must also lie inside the scanned bytes.
static CONST UINT8* ScanForHeader(CONST UINT8* Base, UINT64 BaseAddress, UINTN Size, BOOLEAN WholeHeader) {
  UINTN Start = (UINTN)((4 - (BaseAddress & 3)) & 3);
  for (UINTN Pos = Start; Pos + CAPSULE_FILE_HEADER_OFFSET < Size; Pos += 4) {
    CONST UINT8* P = Base + Pos;
    if (!GuidEqual(P, &kHeaderFileGuid) || P[18] != 2 || !GuidEqual(P + 28, &kHeaderSubtypeGuid)) {
      continue;
    }
    if (Size - Pos < CAPSULE_FILE_HEADER_OFFSET + sizeof(SIGNED_CAPSULE_HEADER)) {
      return NULL;
    }
    CONST SIGNED_CAPSULE_HEADER* Header = (CONST SIGNED_CAPSULE_HEADER*)(P + CAPSULE_FILE_HEADER_OFFSET);
    UINT32 FileSize = (UINT32)P[20] | ((UINT32)P[21] << 8) | ((UINT32)P[22] << 16);
    if ((UINT64)FileSize < (UINT64)Header->HeaderSize + CAPSULE_FILE_HEADER_OFFSET ||
        !GuidEqual(&Header->CapsuleGuid, &kCapsuleGuid)) {
      return NULL;
    }
    if (WholeHeader && (UINT64)Size - Pos - CAPSULE_FILE_HEADER_OFFSET < Header->HeaderSize) {
      return NULL;
    }
    return (CONST UINT8*)Header;
  }
  return NULL;
}

BOOLEAN FindEmbeddedHeader(UINT64 Start, UINTN Size, CONST SIGNED_CAPSULE_HEADER** Header) {
  if (Header != NULL) {
    *Header = NULL;
  }
  if (Start >= SECURE_FLASH_FLASH_SIZE) {
    CONST UINT8* Found = ScanForHeader((CONST UINT8*)PhysicalToPointer(Start), Start, Size, TRUE);
    if (Found != NULL && Header != NULL) {
      *Header = (CONST SIGNED_CAPSULE_HEADER*)Found;
    }
    return Found != NULL;
  }
  // A flash range: read it through the flash protocol into SMRAM, cut at the end of the flash.
  if (gOstrel.Flash == NULL || Size == 0) {
    return FALSE;
  }
  if (Size > SECURE_FLASH_FLASH_SIZE - Start) {
    Size = (UINTN)(SECURE_FLASH_FLASH_SIZE - Start);
  }
  UINT8* Copy = (UINT8*)AllocatePool(Size);
  if (Copy == NULL) {
    return FALSE;
  }
  BOOLEAN Found = !EFI_ERROR(gOstrel.Flash->Read((UINTN)Start, Size, Copy)) &&
                  ScanForHeader(Copy, Start, Size, FALSE) != NULL;
  FreePool(Copy);
  return Found;
}

// Where operation 4 wants the block digests of the flash image made in the same pass as the
// signed-area digest (one pass over the image instead of two).
typedef struct {
  UINT8* Digests;  // SECURE_FLASH_DIGEST_TABLE_SIZE bytes, or NULL
  UINT32 Hashed;   // blocks whose digests the pass wrote
} BLOCK_DIGESTS;

// Signed-area digest: the signed areas of the flash image in layout order, the first 56 header
// bytes when flag bit 1 is set, then the layout list with its terminator (never past the
// header). The entry count is (image offset - layout offset) / 24, up to the first of size 0.
static EFI_STATUS SignedAreaDigest(CONST SIGNED_CAPSULE_HEADER* Header, CONST UINT8* FlashImage, UINT64 ImageSize,
                                   CONST EFI_GUID* Algorithm, UINT8* Digest, BLOCK_DIGESTS* Blocks) {
  CONST UINT8* Base = (CONST UINT8*)Header;
  UINTN ListSpan = (UINTN)(Header->ImageOffset - Header->LayoutOffset);
  UINTN Count = ListSpan / sizeof(ROM_AREA_ENTRY);
  CONST ROM_AREA_ENTRY* Entries = (CONST ROM_AREA_ENTRY*)(Base + Header->LayoutOffset);
  CONST VOID* Addresses[MAX_LAYOUT_ENTRIES + 2];
  UINTN Lengths[MAX_LAYOUT_ENTRIES + 2];
  UINTN Ranges = 0;
  UINTN Walked = 0;
  for (; Walked < Count && Entries[Walked].Size != 0; Walked++) {
    CONST ROM_AREA_ENTRY* Entry = &Entries[Walked];
    if ((Entry->Attributes & ROM_AREA_SIGNED) == 0) {
      continue;
    }
    if (Entry->Offset > ImageSize || Entry->Size > ImageSize - Entry->Offset) {
      return EFI_SECURITY_VIOLATION;
    }
    Addresses[Ranges] = FlashImage + Entry->Offset;
    Lengths[Ranges] = Entry->Size;
    Ranges++;
  }
  if (Ranges == 0) {
    return EFI_SECURITY_VIOLATION;
  }
  if ((Header->Flags & CAPSULE_FLAG_SIGN_HEADER) != 0) {
    Addresses[Ranges] = Base;
    Lengths[Ranges] = CAPSULE_SIGNED_HEADER_BYTES;
    Ranges++;
  }
  UINTN ListLength = sizeof(ROM_AREA_ENTRY) * (Walked + 1);
  Addresses[Ranges] = Entries;
  Lengths[Ranges] = ListLength < ListSpan ? ListLength : ListSpan;
  Ranges++;
  if (Blocks == NULL || Blocks->Digests == NULL) {
    return gOstrel.Signature->Hash(gOstrel.Signature, Algorithm, Ranges, Addresses, Lengths, Digest);
  }
  UINT32 BlockCount = BlockDigestCount(Header);
  EFI_STATUS Status = gOstrel.Signature->HashBlocks(gOstrel.Signature, Algorithm, Ranges, Addresses, Lengths, Digest,
                                                    FlashImage, SECURE_FLASH_BLOCK_SIZE, BlockCount, Blocks->Digests);
  if (!EFI_ERROR(Status)) {
    Blocks->Hashed = BlockCount;
  }
  return Status;
}

static UINT32 Pkcs1Flags(CONST SIGNED_CAPSULE_HEADER* Header) {
  return (Header->Flags & CAPSULE_FLAG_PSS) != 0 ? SIGNATURE_PKCS1_PSS : SIGNATURE_PKCS1_V15;
}

static KeyHandle RsaKey(CONST UINT8* Modulus) {
  KeyHandle Key;
  CopyMem(&Key.Algorithm, &kRsa2048Guid, sizeof(EFI_GUID));
  Key.Length = CAPSULE_RSA_KEY_SIZE;
  Key.Bytes = (UINT8*)Modulus;
  return Key;
}

static KeyHandle Sha256Digest(UINT8* Digest) {
  KeyHandle Handle;
  CopyMem(&Handle.Algorithm, &kSha256Guid, sizeof(EFI_GUID));
  Handle.Length = 32;
  Handle.Bytes = Digest;
  return Handle;
}

// A chain entry whose key the platform accepts vouches for the capsule's key.
static EFI_STATUS CheckKeyChain(CONST SIGNED_CAPSULE_HEADER* Header) {
  SignatureService* Service = gOstrel.Signature;
  CONST UINT8* Base = (CONST UINT8*)Header;
  UINT64 CertEnd = 32ull + Header->CertLength;
  for (UINT64 At = CAPSULE_RSA_CHAIN_OFFSET; At + CAPSULE_RSA_CHAIN_ENTRY_SIZE <= CertEnd && Base[At + 16] != 0;
       At += CAPSULE_RSA_CHAIN_ENTRY_SIZE) {
    KeyHandle ChainKey = RsaKey(Base + At + 16);
    if (Service->VerifyKey(Service, &kPlatformKeyGuid, &ChainKey) != EFI_SUCCESS) {
      continue;
    }
    UINT8 Digest[32];
    CONST VOID* Address = (Header->Flags & CAPSULE_FLAG_CHAIN_KEY_ONLY) != 0 ? Base + CAPSULE_RSA_MODULUS_OFFSET : Base + 32;
    UINTN Length = (Header->Flags & CAPSULE_FLAG_CHAIN_KEY_ONLY) != 0 ? CAPSULE_RSA_KEY_SIZE : CAPSULE_RSA_CERT_MIN_LENGTH;
    KeyHandle DigestHandle = Sha256Digest(Digest);
    if (Service->Hash(Service, &kSha256Guid, 1, &Address, &Length, Digest) != EFI_SUCCESS ||
        Service->VerifyPkcs1(Service, &ChainKey, &DigestHandle, Base + At + 272, CAPSULE_RSA_KEY_SIZE,
                             Pkcs1Flags(Header)) != EFI_SUCCESS) {
      return EFI_SECURITY_VIOLATION;
    }
    return EFI_SUCCESS;
  }
  return EFI_SECURITY_VIOLATION;
}

static EFI_STATUS VerifyRsaForm(CONST SIGNED_CAPSULE_HEADER* Header, CONST UINT8* FlashImage, UINT64 ImageSize,
                                BLOCK_DIGESTS* Blocks) {
  SignatureService* Service = gOstrel.Signature;
  CONST UINT8* Base = (CONST UINT8*)Header;
  KeyHandle CapsuleKey = RsaKey(Base + CAPSULE_RSA_MODULUS_OFFSET);
  if (Service->VerifyKey(Service, &kPlatformKeyGuid, &CapsuleKey) != EFI_SUCCESS) {
    EFI_STATUS Status = CheckKeyChain(Header);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  UINT8 Digest[32];
  EFI_STATUS Status = SignedAreaDigest(Header, FlashImage, ImageSize, &kSha256Guid, Digest, Blocks);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  KeyHandle DigestHandle = Sha256Digest(Digest);
  return Service->VerifyPkcs1(Service, &CapsuleKey, &DigestHandle, Base + CAPSULE_RSA_SIGNATURE_OFFSET,
                              CAPSULE_RSA_KEY_SIZE, Pkcs1Flags(Header));
}

static EFI_STATUS VerifyPkcs7Form(CONST SIGNED_CAPSULE_HEADER* Header, CONST UINT8* FlashImage, UINT64 ImageSize,
                                  BLOCK_DIGESTS* Blocks) {
  SignatureService* Service = gOstrel.Signature;
  CONST UINT8* CertData = (CONST UINT8*)Header + sizeof(SIGNED_CAPSULE_HEADER);
  UINTN CertDataSize = Header->CertLength - 24;
  // The trusted anchor: a certificate as it is, or a certificate digest padded to 48 bytes.
  UINT8 DigestAnchor[48];
  CONST UINT8* Trusted;
  UINTN TrustedSize;
  if (GuidEqual(&gOstrel.PlatformKey.Algorithm, &kCertSha256Guid) && gOstrel.PlatformKey.Length >= 32) {
    CopyMem(DigestAnchor, gOstrel.PlatformKey.Bytes, 32);
    ZeroMem(DigestAnchor + 32, 16);
    Trusted = DigestAnchor;
    TrustedSize = sizeof(DigestAnchor);
  } else if (GuidEqual(&gOstrel.PlatformKey.Algorithm, &kCertX509Guid)) {
    Trusted = gOstrel.PlatformKey.Bytes;
    TrustedSize = gOstrel.PlatformKey.Length;
  } else {
    return EFI_UNSUPPORTED;
  }
  UINT8 Answer = 0;
  UINT8* AnswerPointer = &Answer;
  UINTN AnswerSize = sizeof(Answer);
  EFI_STATUS Status = Service->VerifyPkcs7(Service, CertData, CertDataSize, NULL, 0, &AnswerPointer, &AnswerSize,
                                           6, 1);
  // Digest algorithm of the signature: 1 SHA-256, 2 SHA-384, 3 SHA-512.
  static CONST struct {
    CONST EFI_GUID* Algorithm;
    UINTN Size;
  } kDigests[] = {{NULL, 0}, {&kSha256Guid, 32}, {&kSha384Guid, 48}, {&kSha512Guid, 64}};
  if (EFI_ERROR(Status) || Answer == 0 || Answer > 3) {
    return EFI_UNSUPPORTED;
  }
  UINT8 Digest[64];
  Status = SignedAreaDigest(Header, FlashImage, ImageSize, kDigests[Answer].Algorithm, Digest, Blocks);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8* DigestPointer = Digest;
  UINTN DigestSize = kDigests[Answer].Size;
  return Service->VerifyPkcs7(Service, CertData, CertDataSize, Trusted, TrustedSize, &DigestPointer, &DigestSize, 1,
                              2);
}

UINT32 BlockDigestCount(CONST SIGNED_CAPSULE_HEADER* Header) {
  UINT32 Count = (Header->CapsuleSize - Header->ImageOffset) / SECURE_FLASH_BLOCK_SIZE;
  UINT32 Max = SECURE_FLASH_DIGEST_TABLE_SIZE / 32;
  return Count < Max ? Count : Max;
}

EFI_STATUS EFIAPI Authenticate(UINT8** Image, UINT8** HeaderOut) { return AuthenticateWithBlockDigests(Image, HeaderOut, NULL, NULL); }

EFI_STATUS AuthenticateWithBlockDigests(UINT8** Image, UINT8** HeaderOut, UINT8* BlockDigests, UINT32* BlocksHashed) {
  BLOCK_DIGESTS Blocks = {BlockDigests, 0};
  if (BlocksHashed != NULL) {
    *BlocksHashed = 0;
  }
  if (Image == NULL || *Image == NULL || gOstrel.Signature == NULL) {
    return EFI_SECURITY_VIOLATION;
  }
  UINT8* Buffer = *Image;
  CONST SIGNED_CAPSULE_HEADER* Header;
  UINT8* FlashImage;
  if (GuidEqual(Buffer, &kCapsuleGuid)) {
    Header = (CONST SIGNED_CAPSULE_HEADER*)Buffer;
    UINTN Address = (UINTN)Buffer;
    if (Address + Header->ImageOffset < Address) {
      return EFI_SECURITY_VIOLATION;
    }
    FlashImage = Buffer + Header->ImageOffset;
    *Image = FlashImage;
  } else {
    if (!FindEmbeddedHeader(PointerToPhysical(Buffer), SECURE_FLASH_FLASH_SIZE, &Header)) {
      return EFI_SECURITY_VIOLATION;
    }
    FlashImage = Buffer;
  }
  // The verified extent is the whole flash image: a capsule size that leaves blocks out would
  // leave them unhashed yet decide what the next boot records.
  if (!HeaderIsValid(Header) || Header->CapsuleSize - Header->ImageOffset != SECURE_FLASH_FLASH_SIZE) {
    return EFI_SECURITY_VIOLATION;
  }
  if (HeaderOut != NULL) {
    *HeaderOut = (UINT8*)Header;
  }
  if (gOstrel.PlatformKey.Bytes == NULL || !RangeInsideSmram(gOstrel.PlatformKey.Bytes, gOstrel.PlatformKey.Length)) {
    return EFI_SECURITY_VIOLATION;
  }
  if (gOstrel.PlatformKey.Length >= 4 && CompareMem(gOstrel.PlatformKey.Bytes, "$BAD", 4) == 0) {
    return EFI_INCOMPATIBLE_VERSION;
  }
  UINT64 ImageSize = Header->CapsuleSize - Header->ImageOffset;
  EFI_STATUS Status = IsPkcs7Form(Header) ? VerifyPkcs7Form(Header, FlashImage, ImageSize, &Blocks)
                                           : VerifyRsaForm(Header, FlashImage, ImageSize, &Blocks);
  if (BlocksHashed != NULL) {
    *BlocksHashed = Blocks.Hashed;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return CheckFirmwareIdAndRollback(Header, FlashImage);
}
