// VerifyPkcs7: the operation table and the steps each operation runs.
//
// Caution: this function handles external input (the message, the anchor and the data buffer).
#include "firmware/crypto/Pkcs7.h"
#include "firmware/crypto/pkcs7/CryptoMem.h"
#include "firmware/crypto/pkcs7/Pkcs7Internal.h"

// Steps, run in this order.
#define STEP_NEEDS_DATA 0x01  // data pointer and length pointer must be given
#define STEP_WALK 0x02  // chain walk from the signer
#define STEP_CHAIN 0x04  // chain walk, then the anchor check when an anchor is given
#define STEP_ANCHOR_SEARCH 0x08  // walked certificates tried against the anchor one by one
#define STEP_TOKEN_CHAIN 0x10  // chain check on the time-stamp token instead of the message
#define STEP_SIGNATURE 0x20  // CMS signature check with the given data
#define STEP_TIME_STAMP 0x40  // time-stamp check; the data length receives the time

// Turns an operation number into a set of steps and one output, and runs them over a signed
// message. Pkcs7Verify checks the arguments, hands two operations to functions of their own and
// gives the others to RunMessageOperation. That function parses the message, runs the chain,
// signature and time-stamp checks selected by the flags in kOperations, and ends in WriteOutput.
// One scratch record is passed down through the call and released before Pkcs7Verify returns.
typedef enum {
  OutNothing,
  OutSignerCertificate,
  OutTopCertificate,
  OutSignerModulus,
  OutTopModulus,
  OutSignerKeyDigest,
  OutDigestAlgorithm,
  OutUsedList,
  OutUnusedList,
} OUTPUT_KIND;

// Steps has seven flags in use, 0x01 to 0x40, so one more fits before the field must be widened.
typedef struct {
  UINT8 Steps;
  UINT8 Output;
} OPERATION;

// Indexed directly by the operation number, so the order of the entries matters. Operation 7, for
// example, checks chain and signature and then returns the top certificate.
static CONST OPERATION kOperations[] = {
    /* 0 */ {0, OutNothing},
    /* 1 */ {STEP_CHAIN | STEP_SIGNATURE, OutNothing},
    /* 2 */ {STEP_NEEDS_DATA, OutSignerCertificate},
    /* 3 */ {STEP_NEEDS_DATA | STEP_WALK, OutTopCertificate},
    /* 4 */ {STEP_CHAIN, OutNothing},
    /* 5 */ {0, OutNothing},  // certificate chain validation, handled apart
    /* 6 */ {STEP_NEEDS_DATA, OutDigestAlgorithm},
    /* 7 */ {STEP_NEEDS_DATA | STEP_CHAIN | STEP_SIGNATURE, OutTopCertificate},
    /* 8 */ {STEP_NEEDS_DATA | STEP_CHAIN | STEP_SIGNATURE, OutSignerCertificate},
    /* 9 */ {STEP_NEEDS_DATA | STEP_CHAIN | STEP_SIGNATURE, OutSignerKeyDigest},
    /* 10 */ {STEP_NEEDS_DATA | STEP_ANCHOR_SEARCH | STEP_SIGNATURE, OutNothing},
    /* 11 */ {STEP_NEEDS_DATA | STEP_CHAIN | STEP_SIGNATURE, OutSignerModulus},
    /* 12 */ {STEP_NEEDS_DATA | STEP_ANCHOR_SEARCH, OutNothing},
    /* 13 */ {STEP_NEEDS_DATA | STEP_CHAIN | STEP_SIGNATURE, OutTopModulus},
    /* 14 */ {STEP_NEEDS_DATA | STEP_WALK, OutTopModulus},
    /* 15 */ {STEP_NEEDS_DATA, OutSignerModulus},
    /* 16 */ {STEP_NEEDS_DATA | STEP_TOKEN_CHAIN | STEP_SIGNATURE | STEP_TIME_STAMP, OutNothing},
    /* 17 */ {STEP_NEEDS_DATA | STEP_WALK, OutUsedList},
    /* 18 */ {STEP_NEEDS_DATA | STEP_WALK, OutUnusedList},
    /* 19 */ {STEP_NEEDS_DATA, OutNothing},  // subject name text, handled apart
};
// Catches a missing or extra entry, but not two entries in the wrong order.
static_assert(sizeof(kOperations) / sizeof(kOperations[0]) == Pkcs7OpCount, "one entry per operation");

// Certificate list of operations 17 and 18 (boot pool, packed):
//   UINT8 count, then per certificate UINT32 DER length, UINT64 address (little-endian)
#define LIST_ENTRY_SIZE 12

// Writing byte by byte needs no alignment, which the 12-byte entries after a single count byte do
// not have. 0x1234 written with size 4 gives 34 12 00 00.
static VOID PutLittleEndian(UINT8* Out, UINT64 Value, UINTN Size) {
  for (UINTN I = 0; I < Size; I++) {
    Out[I] = (UINT8)(Value >> (8 * I));
  }
}

// Counts the matching certificates first to size the block, then fills it in a second pass with
// the same test. On success the caller receives the pool block.
static BOOLEAN WriteCertificateList(CONST PKCS7_MESSAGE* Message, BOOLEAN Used, UINT8** Data, UINTN* DataSize) {
  UINTN Count = 0;
  for (UINTN I = 0; I < Message->CertCount; I++) {
    Count += Message->Used[I] == Used;
  }
  // An empty list is a failure, so operation 18 fails when every certificate was used.
  if (Count == 0) {
    return FALSE;
  }
  // Two certificates take 1 + 2 * 12 = 25 bytes.
  UINTN Size = 1 + Count * LIST_ENTRY_SIZE;
  UINT8* List = (UINT8*)CryptoAllocateBootPool(Size);
  if (List == NULL) {
    return FALSE;
  }
  List[0] = (UINT8)Count;
  UINT8* Entry = List + 1;
  for (UINTN I = 0; I < Message->CertCount; I++) {
    if (Message->Used[I] == Used) {
      PutLittleEndian(Entry, Message->Certs[I]->DerSize, 4);
      // The entry holds the address of the certificate, not a copy, so it is of use only while the
      // memory behind Der stays valid.
      PutLittleEndian(Entry + 4, (UINT64)(UINTN)Message->Certs[I]->Der, 8);
      Entry += LIST_ENTRY_SIZE;
    }
  }
  *Data = List;
  *DataSize = Size;
  return TRUE;
}

// Hands out a pointer to existing bytes without copying them, so the caller gets no new block to
// free.
static VOID ReturnSpan(CONST UINT8* Span, UINTN Size, UINT8** Data, UINTN* DataSize) {
  *Data = (UINT8*)Span;
  *DataSize = Size;
}

// Data works in two ways. The certificate, modulus and list outputs replace the pointer in *Data,
// while the key digest and the digest algorithm are written into the buffer that *Data already
// points to.
static BOOLEAN WriteOutput(OUTPUT_KIND Output, CONST PKCS7_MESSAGE* Message, UINTN Signer, UINTN Top, UINT8** Data,
                           UINTN* DataSize) {
  CONST X509_CERTIFICATE* Cert = NULL;
  switch (Output) {
    case OutNothing:
      return TRUE;
    case OutSignerCertificate:
    case OutTopCertificate:
      Cert = Message->Certs[Output == OutSignerCertificate ? Signer : Top];
      ReturnSpan(Cert->Der, Cert->DerSize, Data, DataSize);
      return TRUE;
    case OutSignerModulus:
    case OutTopModulus:
      Cert = Message->Certs[Output == OutSignerModulus ? Signer : Top];
      if (!Cert->HasRsaKey) {
        return FALSE;
      }
      ReturnSpan(Cert->Modulus, Cert->ModulusSize, Data, DataSize);
      return TRUE;
    case OutSignerKeyDigest: {
      // Digest of the modulus without its sign byte, as the platform key digests are made.
      CONST UINT8* Modulus;
      UINTN ModulusSize, ModulusBits;
      Cert = Message->Certs[Signer];
      // *DataSize is the buffer's capacity on entry and the digest length on return; SHA-256 needs
      // 32 bytes.
      if (!Cert->HasRsaKey || *Data == NULL || *DataSize < 32) {
        return FALSE;
      }
      X509ModulusMagnitude(Cert, &Modulus, &ModulusSize, &ModulusBits);
      if (!HashAll(HashSha256, Modulus, ModulusSize, *Data)) {
        return FALSE;
      }
      *DataSize = 32;
      return TRUE;
    }
    case OutDigestAlgorithm:
      if (*Data == NULL) {
        return FALSE;
      }
      **Data = (UINT8)Message->SignerDigest;
      *DataSize = 1;
      return TRUE;
    case OutUsedList:
    case OutUnusedList:
      return WriteCertificateList(Message, Output == OutUsedList, Data, DataSize);
  }
  return FALSE;
}

// Anchor-search mode: the message's walked certificates first, then the token's. A token only
// counts when it is bound to this message's signature and its own signature verifies.
static BOOLEAN AnchorSearch(PKCS7_ANCHOR* Anchor, PKCS7_MESSAGE* Message, BOOLEAN* UsedToken) {
  // Both indexes are only there to satisfy Pkcs7WalkChain; the search looks at the walked
  // certificates as a group.
  UINTN Signer, Top;
  *UsedToken = FALSE;
  if (Pkcs7WalkChain(Message, &Signer, &Top) && Pkcs7AnchorTrustsAnyWalked(Anchor, Message)) {
    return TRUE;
  }
  if (Message->Token == NULL || !Pkcs7WalkChain(Message->Token, &Signer, &Top) ||
      !Pkcs7AnchorTrustsAnyWalked(Anchor, Message->Token)) {
    return FALSE;
  }
  *UsedToken = TRUE;
  return TRUE;
}

static BOOLEAN RunMessageOperation(CONST OPERATION* Operation, CONST UINT8* P7, UINTN P7Size, CONST UINT8* Trusted,
                                   UINTN TrustedSize, UINT8** Data, UINTN* DataSize, PKCS7_SCRATCH* Scratch) {
  UINT8 Steps = Operation->Steps;
  // The caller's buffer is read as signed data first and may be overwritten by WriteOutput at the
  // end, so the signature check has to come before the output. Missing pointers count as no data,
  // which operations 1 and 4 allow.
  CONST UINT8* Input = (Data != NULL && DataSize != NULL) ? *Data : NULL;
  UINTN InputSize = Input != NULL ? *DataSize : 0;
  // The parser is asked for the token only in operations 10, 12 and 16, whose steps read it.
  BOOLEAN WantToken = (Steps & (STEP_ANCHOR_SEARCH | STEP_TOKEN_CHAIN | STEP_TIME_STAMP)) != 0;
  PKCS7_MESSAGE* Message;
  if (!Pkcs7ParseMessage(P7, P7Size, WantToken, Scratch, &Message) || !Message->HasSigner) {
    return FALSE;
  }
  PKCS7_ANCHOR Anchor;
  // A NULL or empty anchor means none was given: the chain steps then skip the anchor check, but
  // an anchor search fails.
  BOOLEAN HasAnchor = Trusted != NULL && TrustedSize != 0;
  // Anchor is filled only for the steps that read it; other operations ignore Trusted, even if it
  // is malformed.
  if (HasAnchor && (Steps & (STEP_CHAIN | STEP_ANCHOR_SEARCH | STEP_TOKEN_CHAIN)) != 0 &&
      !Pkcs7LoadAnchor(Trusted, TrustedSize, Scratch, &Anchor)) {
    return FALSE;
  }

  UINTN Signer = 0, Top = 0;
  if ((Steps & (STEP_WALK | STEP_CHAIN)) != 0) {
    if (!Pkcs7WalkChain(Message, &Signer, &Top)) {
      return FALSE;
    }
    if ((Steps & STEP_CHAIN) != 0 && HasAnchor && !Pkcs7AnchorTrustsChain(&Anchor, Message, Top)) {
      return FALSE;
    }
  } else if (Operation->Output != OutNothing && Operation->Output != OutDigestAlgorithm) {
    // Without a walk the signer index must be looked up here, as for operations 2 and 15.
    // Operation 6 reads only the digest algorithm, so it needs no signer certificate.
    if (!Pkcs7FindSigner(Message, &Signer)) {
      return FALSE;
    }
  }

  BOOLEAN NeedTimeStamp = (Steps & STEP_TIME_STAMP) != 0;
  if ((Steps & STEP_ANCHOR_SEARCH) != 0) {
    BOOLEAN UsedToken;
    if (!HasAnchor || !AnchorSearch(&Anchor, Message, &UsedToken)) {
      return FALSE;
    }
    // When the anchor was reached only through the token, operation 10 must also prove that the
    // token belongs to this message's signature.
    NeedTimeStamp = NeedTimeStamp || (UsedToken && (Steps & STEP_SIGNATURE) != 0);
  }
  if ((Steps & STEP_TOKEN_CHAIN) != 0) {
    UINTN TokenSigner, TokenTop;
    PKCS7_MESSAGE* Token = Message->Token;
    // The token's chain is measured against the same anchor as a message chain would be.
    if (Token == NULL || !Pkcs7WalkChain(Token, &TokenSigner, &TokenTop) ||
        (HasAnchor && !Pkcs7AnchorTrustsChain(&Anchor, Token, TokenTop))) {
      return FALSE;
    }
  }
  if ((Steps & STEP_SIGNATURE) != 0 && !Pkcs7CheckSignature(Message, Input, InputSize)) {
    return FALSE;
  }
  if (NeedTimeStamp && !Pkcs7CheckTimeStamp(Message)) {
    return FALSE;
  }
  // Token cannot be NULL here, because Pkcs7CheckTimeStamp has just passed and it fails without
  // one.
  if ((Steps & STEP_TIME_STAMP) != 0) {
    *DataSize = Message->Token->Time;
  }
  return WriteOutput((OUTPUT_KIND)Operation->Output, Message, Signer, Top, Data, DataSize);
}

// Missing input has its own status; every other failure gives the same EFI_SECURITY_VIOLATION, so
// callers cannot tell which step failed.
EFI_STATUS Pkcs7Verify(CONST UINT8* P7, UINTN P7Size, CONST UINT8* Trusted, UINTN TrustedSize, UINT8** Data,
                       UINTN* DataSize, UINT8 Operation) {
  if (P7 == NULL || P7Size == 0) {
    return PKCS7_STATUS_NO_INPUT;
  }
  // Must come before the table lookup, which uses Operation as an index.
  if (Operation >= Pkcs7OpCount) {
    return EFI_SECURITY_VIOLATION;
  }
  if (Operation == Pkcs7OpNone) {
    return EFI_SUCCESS;
  }
  CONST OPERATION* Entry = &kOperations[Operation];
  // Later code dereferences both pointers without a further check, including the subject name call
  // below, so an operation that does so needs STEP_NEEDS_DATA in its entry.
  if ((Entry->Steps & STEP_NEEDS_DATA) != 0 && (Data == NULL || DataSize == NULL)) {
    return EFI_SECURITY_VIOLATION;
  }
  PKCS7_SCRATCH Scratch;
  Scratch.Count = 0;
  BOOLEAN Ok;
  if (Operation == Pkcs7OpValidateCertificateChain) {
    Ok = Pkcs7ValidateCertificateChain(P7, P7Size, Trusted, TrustedSize, &Scratch);
  } else if (Operation == Pkcs7OpSubjectName) {
    Ok = Pkcs7SubjectNameText(P7, P7Size, (CHAR8*)*Data, *DataSize, &Scratch);
  } else {
    Ok = RunMessageOperation(Entry, P7, P7Size, Trusted, TrustedSize, Data, DataSize, &Scratch);
  }
  // The branches above only set Ok and do not return, so the scratch blocks are released on
  // failure as well.
  ScratchRelease(&Scratch);
  return Ok ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}
