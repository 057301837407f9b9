// Authenticated variable writes, run inside the core write: the time-based
// form (PKCS#7 over name, GUID, attributes, timestamp and data) with the key
// classes of the secure-boot variables, the timestamp rules, the signature
// list checks and append without duplicates; and the counter-based form
// (RSA-2048/SHA-256 over data and count) for variables already stored so.
// Every refusal happens before anything is written.
#include "firmware/crypto/SignatureService.h"
#include "firmware/variable_store/policies/AuthPayload.h"
#include "firmware/variable_store/policies/Policies.h"
#include "firmware/variable_store/store/StoreBytes.h"

namespace {

constexpr UINT32 kCounterBased = EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS;
constexpr UINT32 kTimeBased = EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
constexpr UINT32 kAuthBits = kCounterBased | kTimeBased;

CONST EFI_GUID kSha256Guid = EFI_HASH_ALGORITHM_SHA256_GUID;
CONST EFI_GUID kRsa2048Guid = EFI_CERT_RSA2048_GUID;

// VerifyPkcs7 operations used here.
constexpr UINT8 kPkcs7Verify = 1, kPkcs7SignerCertificate = 2, kPkcs7TopCertificate = 3,
                kPkcs7AnchorSignedChain = 5, kPkcs7DigestAlgorithm = 6, kPkcs7VerifySignerKeyDigest = 9,
                kPkcs7SubjectName = 19;
constexpr UINT8 kDigestSha256 = 1;  // answer of the digest-algorithm operation

// Keys and stored lists are read into this buffer (SMRAM), one at a time.
UINT8 gKeyBuffer[BREVANE_MAX_DATA];
// The new entries of an append to an image database.
UINT8 gAppendBuffer[BREVANE_MAX_DATA];

SignatureService* Service() { return static_cast<SignatureService*>(gVar.SignatureService); }

// The variable as it is stored now.
struct STORED {
  BOOLEAN Exists;
  UINT32 AuthBits;
  UINT64 Value;          // timestamp count or monotonic count of the last version
  CONST UINT8* Digest;   // key digest of the first record (32 bytes) or null
  CONST UINT8* Data;
  UINTN DataSize;
};

VOID LoadStored(CONST VAR_AUTH_REQUEST* R, STORED* S) {
  *S = {};
  NVAR_VIEW First, Last;
  if (R->First == nullptr || !RecordView(R->Store, R->First, &First) ||
      !RecordView(R->Store, RecordLastVersion(R->Store, R->First), &Last))
    return;
  S->Exists = TRUE;
  S->AuthBits = RecordAttributes(R->Store, &First) & kAuthBits;
  UINT64 Unused;
  CONST UINT8* NoDigest;
  RecordAuthInfo(&First, &Unused, &S->Digest);
  RecordAuthInfo(&Last, &S->Value, &NoDigest);
  S->Data = Last.Data;
  S->DataSize = Last.DataSize;
}

BOOLEAN Sha256(UINTN Count, CONST VOID* CONST* Ranges, CONST UINTN* Lengths, UINT8* Digest) {
  return !EFI_ERROR(Service()->Hash(Service(), &kSha256Guid, Count, Ranges, Lengths, Digest));
}

// A DER certificate parses (the subject-name operation parses it whole).
BOOLEAN CertificateParses(CONST UINT8* Der, UINTN Size, VOID*) {
  static UINT8 Text[512];
  UINT8* Out = Text;
  UINTN OutSize = sizeof Text;
  return !EFI_ERROR(Service()->VerifyPkcs7(Service(), Der, Size, nullptr, 0, &Out, &OutSize, kPkcs7SubjectName, 0));
}

// The digest the PKCS#7 signature covers: SHA-256 of name (without its
// terminator), vendor GUID, attributes (UINT32), timestamp and new data.
BOOLEAN SignedDigest(CONST VAR_AUTH_REQUEST* R, CONST AUTH2_VIEW* V, UINT8* Digest) {
  UINT8 Algorithm = 0xFF;
  UINT8* Answer = &Algorithm;
  UINTN AnswerSize = 1;
  if (EFI_ERROR(Service()->VerifyPkcs7(Service(), V->Cert, V->CertSize, nullptr, 0, &Answer, &AnswerSize,
                                       kPkcs7DigestAlgorithm, 0)) ||
      Algorithm != kDigestSha256)
    return FALSE;
  UINT8 Attributes[4];
  StoreWrite32(Attributes, R->Attributes);
  CONST VOID* Ranges[] = {R->Name, R->Guid, Attributes, V->Time, V->Payload};
  const UINTN Lengths[] = {VarNameLength(R->Name) * sizeof(CHAR16), sizeof(EFI_GUID), sizeof Attributes,
                           sizeof(EFI_TIME), V->PayloadSize};
  return Sha256(5, Ranges, Lengths, Digest);
}

// A certificate the message carries (signer or top of its chain).
BOOLEAN CarriedCertificate(CONST AUTH2_VIEW* V, UINT8 Operation, UINT8** Der, UINTN* Size) {
  *Der = nullptr;
  *Size = 0;
  return !EFI_ERROR(Service()->VerifyPkcs7(Service(), V->Cert, V->CertSize, nullptr, 0, Der, Size, Operation, 0));
}

BOOLEAN SameBytes(CONST UINT8* A, UINTN ASize, CONST UINT8* B, UINTN BSize) {
  return A != nullptr && ASize == BSize && CompareMem(A, B, ASize) == 0;
}

// Signed for Digest by a chain that the anchor certificate vouches for. The
// verification trusts a carried certificate whose signed part equals the
// anchor's; its other bytes are then unchecked, so such a certificate must be
// the anchor byte for byte (as signer or top of the chain), or else the
// anchor must have signed the top of the chain.
BOOLEAN VerifiedBy(CONST AUTH2_VIEW* V, CONST UINT8* Anchor, UINTN AnchorSize, CONST UINT8* Digest) {
  UINT8 Copy[32];
  CopyMem(Copy, Digest, sizeof Copy);
  UINT8* Data = Copy;
  UINTN DataSize = sizeof Copy;
  if (EFI_ERROR(Service()->VerifyPkcs7(Service(), V->Cert, V->CertSize, Anchor, AnchorSize, &Data, &DataSize,
                                       kPkcs7Verify, 0)))
    return FALSE;
  UINT8 *Signer, *Top;
  UINTN SignerSize, TopSize;
  if (!CarriedCertificate(V, kPkcs7SignerCertificate, &Signer, &SignerSize) ||
      !CarriedCertificate(V, kPkcs7TopCertificate, &Top, &TopSize))
    return FALSE;
  if (SameBytes(Signer, SignerSize, Anchor, AnchorSize) || SameBytes(Top, TopSize, Anchor, AnchorSize)) return TRUE;
  UINT8* Unused = nullptr;
  UINTN UnusedSize = 0;
  return !EFI_ERROR(Service()->VerifyPkcs7(Service(), Top, TopSize, Anchor, AnchorSize, &Unused, &UnusedSize,
                                           kPkcs7AnchorSignedChain, 0));
}

// Verified by one of the X.509 certificates in the lists Keys holds.
BOOLEAN VerifiedByList(CONST AUTH2_VIEW* V, CONST UINT8* Keys, UINTN Size, CONST UINT8* Digest) {
  SIGNATURE_WALK Walk;
  SIGNATURE_ENTRY E;
  SignatureWalkStart(&Walk, Keys, Size);
  while (SignatureWalkNext(&Walk, &E))
    if (CompareMem(E.Type, &gCertX509Guid, sizeof(EFI_GUID)) == 0 && VerifiedBy(V, E.Signature, E.SignatureSize, Digest))
      return TRUE;
  return FALSE;
}

BOOLEAN VerifiedByVariable(CONST AUTH2_VIEW* V, CONST CHAR16* Name, CONST EFI_GUID* Guid, CONST UINT8* Digest) {
  UINTN Size = 0;
  return PolicyRead(Name, Guid, gKeyBuffer, sizeof gKeyBuffer, &Size, nullptr) &&
         VerifiedByList(V, gKeyBuffer, Size, Digest);
}

EFI_STATUS VerifyKeyClass(AUTH_VARIABLE_CLASS Class, CONST AUTH2_VIEW* V, CONST UINT8* Digest) {
  BOOLEAN Good = FALSE;
  if (Class == AuthClassOsRecovery) Good = VerifiedByVariable(V, u"dbr", &gImageSecurityGuid, Digest);
  if (!Good && Class >= AuthClassImageDatabase) Good = VerifiedByVariable(V, u"KEK", &gEfiGlobalVariableGuid, Digest);
  if (!Good) Good = VerifiedByVariable(V, u"PK", &gEfiGlobalVariableGuid, Digest);
  return Good ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}

EFI_STATUS TimeBasedWrite(VAR_AUTH_REQUEST* R, CONST STORED* S) {
  AUTH2_VIEW V;
  EFI_STATUS Status = ParseTimeAuth(static_cast<CONST UINT8*>(R->Data), R->DataSize, &V);
  if (EFI_ERROR(Status)) return Status;
  const AUTH_VARIABLE_CLASS Class = AuthVariableClass(R->Name, R->Guid);
  const BOOLEAN KeyClass = Class != AuthClassPrivate;
  if (KeyClass && !(R->Attributes & EFI_VARIABLE_NON_VOLATILE)) return EFI_INVALID_PARAMETER;
  const BOOLEAN Append = (R->Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  const BOOLEAN Owner = OwnerPresent();
  const BOOLEAN OwnerDelete = Owner && S->Exists && V.PayloadSize == 0 && !Append;

  // Timestamp.
  UINT64 Time = S->Value;
  if (!OwnerDelete) {
    if (!AuthTimeToCount(V.Time, &Time)) {
      if (!(Append && AuthTimeIsZero(V.Time))) return EFI_SECURITY_VIOLATION;
      Time = 0;
    }
    if (!Append) {
      if (!AuthTimeExtrasZero(V.Time) || (S->Exists && Time <= S->Value)) return EFI_SECURITY_VIOLATION;
    } else if (S->Exists && S->Value > Time) {
      Time = S->Value;
    }
  }

  // The new data of a key variable: lists of known signatures; PK one list, never appended to.
  UINTN Lists = 0;
  if (Class <= AuthClassImageDatabase && V.PayloadSize != 0 &&
      EFI_ERROR(CheckSignatureLists(V.Payload, V.PayloadSize, &Lists, CertificateParses, nullptr)))
    return EFI_INVALID_PARAMETER;
  if (Class == AuthClassPlatformKey && (Append || Lists > 1)) return EFI_INVALID_PARAMETER;

  // Signature.
  UINT8 Digest[32];
  if (!SignedDigest(R, &V, Digest)) return EFI_SECURITY_VIOLATION;
  ZeroMem(R->AuthDigest, sizeof R->AuthDigest);
  if (KeyClass) {
    if (Owner) {
      // A physically present owner in custom mode may change the keys.
    } else if (PlatformKeyEnrolled()) {
      Status = VerifyKeyClass(Class, &V, Digest);
    }  // setup mode: a well-formed descriptor is enough, whoever signed it
  } else if (!OwnerDelete) {
    // A private variable: signed with the certificate it carries, by the same key every time.
    UINT8* Data = Digest;
    UINTN DataSize = sizeof Digest;
    if (EFI_ERROR(Service()->VerifyPkcs7(Service(), V.Cert, V.CertSize, nullptr, 0, &Data, &DataSize,
                                         kPkcs7VerifySignerKeyDigest, 0)) ||
        DataSize != sizeof Digest)
      return EFI_SECURITY_VIOLATION;
    if (S->Exists && (S->Digest == nullptr || CompareMem(S->Digest, Digest, sizeof Digest) != 0))
      return EFI_SECURITY_VIOLATION;
    CopyMem(R->AuthDigest, Digest, sizeof Digest);
  }
  if (EFI_ERROR(Status)) return Status;

  R->AuthValue = Time;
  R->Data = V.Payload;
  R->DataSize = V.PayloadSize;
  if (Class == AuthClassImageDatabase && Append) {
    const UINTN Size = SignatureListsWithoutDuplicates(S->Data, S->Exists ? S->DataSize : 0, V.Payload,
                                                       V.PayloadSize, gAppendBuffer, sizeof gAppendBuffer);
    if (Size == AUTH_LISTS_TOO_LARGE) return EFI_OUT_OF_RESOURCES;
    if (Size == 0 && S->Exists && Time == S->Value) return EFI_ALREADY_STARTED;  // nothing new
    R->Data = gAppendBuffer;
    R->DataSize = Size;
  }
  return EFI_SUCCESS;
}

EFI_STATUS CounterBasedWrite(VAR_AUTH_REQUEST* R, CONST STORED* S) {
  if (AuthVariableClass(R->Name, R->Guid) != AuthClassPrivate) return EFI_SECURITY_VIOLATION;
  AUTH1_VIEW V;
  EFI_STATUS Status = ParseCounterAuth(static_cast<CONST UINT8*>(R->Data), R->DataSize, &V);
  if (EFI_ERROR(Status)) return Status;
  const BOOLEAN Append = (R->Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  if (!Append && V.Count <= S->Value) return EFI_SECURITY_VIOLATION;
  // The key must be the one the variable was stored with.
  UINT8 KeyDigest[32];
  CONST VOID* KeyRange[] = {V.PublicKey};
  const UINTN KeyLength[] = {AUTH_RSA_SIZE};
  if (!Sha256(1, KeyRange, KeyLength, KeyDigest) || S->Digest == nullptr ||
      CompareMem(KeyDigest, S->Digest, sizeof KeyDigest) != 0)
    return EFI_SECURITY_VIOLATION;
  UINT8 Digest[32];
  CONST VOID* Ranges[] = {V.Payload, V.CountBytes};
  const UINTN Lengths[] = {V.PayloadSize, sizeof(UINT64)};
  if (!Sha256(2, Ranges, Lengths, Digest)) return EFI_SECURITY_VIOLATION;
  KeyHandle Key = {kRsa2048Guid, AUTH_RSA_SIZE, const_cast<UINT8*>(V.PublicKey)};
  KeyHandle DigestHandle = {kSha256Guid, sizeof Digest, Digest};
  if (EFI_ERROR(Service()->VerifyPkcs1(Service(), &Key, &DigestHandle, V.Signature, AUTH_RSA_SIZE,
                                       SIGNATURE_PKCS1_V15)))
    return EFI_SECURITY_VIOLATION;
  R->AuthValue = V.Count > S->Value ? V.Count : S->Value;
  CopyMem(R->AuthDigest, S->Digest, sizeof R->AuthDigest);
  R->Data = V.Payload;
  R->DataSize = V.PayloadSize;
  return EFI_SUCCESS;
}

}  // namespace

AUTH_VARIABLE_CLASS AuthVariableClass(CONST CHAR16* Name, CONST EFI_GUID* Guid) {
  if (PolicyIs(Name, Guid, u"PK", &gEfiGlobalVariableGuid)) return AuthClassPlatformKey;
  if (PolicyIs(Name, Guid, u"KEK", &gEfiGlobalVariableGuid)) return AuthClassKeyExchangeKey;
  if (VarSameGuid(Guid, &gImageSecurityGuid)) return AuthClassImageDatabase;
  if (VarSameGuid(Guid, &gEfiGlobalVariableGuid)) {
    if (StrCmp(Name, u"OsRecoveryOrder") == 0) return AuthClassOsRecovery;
    // "OsRecovery" and four hexadecimal digits.
    CONST CHAR16* Prefix = u"OsRecovery";
    UINTN I = 0;
    while (Prefix[I] != 0 && Name[I] == Prefix[I]) ++I;
    if (Prefix[I] == 0) {
      UINTN Digits = 0;
      for (CHAR16 C = Name[I]; (C >= u'0' && C <= u'9') || (C >= u'a' && C <= u'f') || (C >= u'A' && C <= u'F');
           C = Name[I + ++Digits]) {
      }
      if (Digits == 4 && Name[I + 4] == 0) return AuthClassOsRecovery;
    }
  }
  return AuthClassPrivate;
}

BOOLEAN PlatformKeyEnrolled(VOID) {
  UINT32 Attributes = 0;
  UINTN Size = 0;
  return VarGetVariable(u"PK", &gEfiGlobalVariableGuid, &Attributes, &Size, nullptr) == EFI_BUFFER_TOO_SMALL &&
         (Attributes & kTimeBased) != 0;
}

EFI_STATUS AuthenticatedWrite(VAR_AUTH_REQUEST* R) {
  const UINT32 Auth = R->Attributes & kAuthBits;
  if (Auth == kAuthBits) return EFI_INVALID_PARAMETER;
  STORED S;
  LoadStored(R, &S);
  if (Auth == kCounterBased && !(S.Exists && S.AuthBits == kCounterBased)) return EFI_UNSUPPORTED;
  if ((S.Exists && S.AuthBits != Auth) || R->DataSize == 0 || R->Data == nullptr) return EFI_SECURITY_VIOLATION;
  if (Service() == nullptr) return EFI_UNSUPPORTED;
  return Auth == kCounterBased ? CounterBasedWrite(R, &S) : TimeBasedWrite(R, &S);
}
