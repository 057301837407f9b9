// CMS signature check of the first SignerInfo and the time-stamp check.
#include "firmware/crypto/CryptoArena.h"
#include "firmware/crypto/Pkcs1.h"
#include "firmware/crypto/Rsa.h"
#include "firmware/crypto/pkcs7/CryptoMem.h"
#include "firmware/crypto/pkcs7/Pkcs7Internal.h"

// The salt length every PSS signature of this platform uses.
#define PSS_SALT_SIZE 8

// Decides whether a message's signature was made by the key of its signer certificate.
// Pkcs7CheckSignature first settles which digest was signed, from the signed attributes, the
// embedded content or the caller's data, and CheckSignatureValue then applies the RSA public key
// and checks the padded block against that digest. Pkcs7CheckTimeStamp ties a token to the message
// through a hash of the message's signature and sends the token through the same
// Pkcs7CheckSignature.
static BOOLEAN CheckSignatureValue(CONST PKCS7_MESSAGE* Message, CONST X509_CERTIFICATE* Signer,
                                   CONST UINT8* Digest, UINTN DigestSize) {
  if (!Signer->HasRsaKey || Message->SignatureKind == SignatureUnknown) {
    return FALSE;
  }
  CONST UINT8* Modulus;
  UINTN ModulusSize, ModulusBits;
  X509ModulusMagnitude(Signer, &Modulus, &ModulusSize, &ModulusBits);
  // An RSA signature is exactly as long as its modulus, 256 bytes for a 2048-bit key, so other
  // lengths fail before memory is taken.
  if (ModulusSize == 0 || Message->SignatureSize != ModulusSize) {
    return FALSE;
  }
  UINT8* Block = (UINT8*)CryptoArenaAlloc(ModulusSize);
  if (Block == NULL) {
    return FALSE;
  }
  UINTN BlockSize = 0;
  BOOLEAN Ok = RsaPublicOperation(Modulus, ModulusSize, Signer->Exponent, Signer->ExponentSize, Message->Signature,
                                  Message->SignatureSize, Block, ModulusSize, &BlockSize) &&
               BlockSize == ModulusSize;
  if (Ok) {
    EFI_STATUS Status = Message->SignatureKind == SignaturePss
                            ? PssCheckBlock(Block, BlockSize, ModulusBits, Digest, DigestSize, PSS_SALT_SIZE)
                            : Pkcs1v15CheckBlock(Block, BlockSize, Digest, DigestSize);
    Ok = Status == EFI_SUCCESS;
  }
  CryptoArenaFree(Block);
  return Ok;
}

// Digest of the DER signed attributes: the [0] IMPLICIT tag is replaced by the SET tag 0x31.
static VOID DigestSignedAttributes(CONST PKCS7_MESSAGE* Message, UINT8* Digest) {
  HASH_CONTEXT Context;
  static CONST UINT8 kSetTag = 0x31;
  HashInit(&Context, Message->SignerDigest);
  HashUpdate(&Context, &kSetTag, 1);
  // Only the tag byte is skipped; the length bytes and the contents are hashed as they stand.
  // SignedAttributesSize must be at least 1, since the subtraction is unsigned.
  HashUpdate(&Context, Message->SignedAttributes + 1, Message->SignedAttributesSize - 1);
  HashFinal(&Context, Digest);
}

BOOLEAN Pkcs7CheckSignature(CONST PKCS7_MESSAGE* Message, CONST UINT8* Data, UINTN DataSize) {
  UINTN SignerIndex;
  if (!Pkcs7FindSigner(Message, &SignerIndex)) {
    return FALSE;
  }
  UINTN DigestSize = HashDigestSize(Message->SignerDigest);
  UINT8 ContentDigest[MAX_DIGEST_SIZE];
  UINT8 ToVerify[MAX_DIGEST_SIZE];
  if (Message->HasContent) {
    // With embedded content the caller's data is optional, but when given it must be that same
    // content, not its digest.
    if (Data != NULL && !SpansEqual(Data, DataSize, Message->Content, Message->ContentSize)) {
      return FALSE;
    }
    if (!HashAll(Message->SignerDigest, Message->Content, Message->ContentSize, ContentDigest)) {
      return FALSE;
    }
  }
  if (Message->HasSignedAttributes) {
    // Without a messageDigest the signed attributes would not bind the content at all, and
    // without a matching content type they would not bind what kind of content it is.
    if (Message->MessageDigest == NULL || Message->MessageDigestSize != DigestSize ||
        !SpansEqual(Message->ContentTypeAttribute, Message->ContentTypeAttributeSize, Message->ContentType,
                    Message->ContentTypeSize)) {
      return FALSE;
    }
    CONST UINT8* Expected = ContentDigest;
    if (!Message->HasContent) {
      // Detached: the caller gives the content digest, or the content itself.
      if (Data == NULL) {
        return FALSE;
      }
      // The length alone tells a digest from content: with SHA-256, 32 bytes are taken as the
      // digest and other lengths are hashed here.
      if (DataSize == DigestSize) {
        Expected = Data;
      } else if (!HashAll(Message->SignerDigest, Data, DataSize, ContentDigest)) {
        return FALSE;
      }
    }
    // This comparison ties the content to the attributes; the RSA check below then covers only the
    // attributes.
    if (!BytesEqual(Expected, Message->MessageDigest, DigestSize)) {
      return FALSE;
    }
    DigestSignedAttributes(Message, ToVerify);
  } else if (Message->HasContent) {
    BytesCopy(ToVerify, ContentDigest, DigestSize);
  } else {
    // With neither attributes nor content, only a finished digest is accepted, as nothing is
    // hashed on this path.
    if (Data == NULL || DataSize != DigestSize) {
      return FALSE;
    }
    BytesCopy(ToVerify, Data, DigestSize);
  }
  return CheckSignatureValue(Message, Message->Certs[SignerIndex], ToVerify, DigestSize);
}

BOOLEAN Pkcs7CheckTimeStamp(CONST PKCS7_MESSAGE* Message) {
  CONST PKCS7_MESSAGE* Token = Message->Token;
  if (Token == NULL || Token->ContentKind != ContentTstInfo) {
    return FALSE;
  }
  UINT8 Digest[MAX_DIGEST_SIZE];
  if (!HashAll(Message->SignerDigest, Message->Signature, Message->SignatureSize, Digest) ||
      !SpansEqual(Digest, HashDigestSize(Message->SignerDigest), Token->Imprint, Token->ImprintSize)) {
    return FALSE;
  }
  // Without caller data, a token that carries no content of its own fails in Pkcs7CheckSignature.
  return Pkcs7CheckSignature(Token, NULL, 0);
}
