// X.509 (RFC 5280) certificates: parsing into a parsed certificate, name comparison, issuer rules
// and the certificate signature check.
//
// Caution: certificates are outside input. A parsed certificate only points into the bytes it
// was parsed from; those bytes must stay in place while it is used.
#pragma once

#include "firmware/crypto/Hash.h"
#include "firmware/include/uefi/UefiBaseType.h"

// Name attribute type codes (the labels printed for them are in X509Name.cpp).
typedef enum {
  X509AttributeOther = 0,
  X509AttributeDomainComponent = 1,
  X509AttributeCommonName = 2,
  X509AttributeCountry = 3,
  X509AttributeLocality = 4,
  X509AttributeState = 5,
  X509AttributeOrganization = 6,
  X509AttributeOrganizationalUnit = 7,
} X509_ATTRIBUTE_TYPE;

#define X509_MAX_NAME_ATTRIBUTES 16

typedef struct {
  CONST UINT8* Oid;  // content octets of the attribute type
  CONST UINT8* Value;  // content octets of the value (whatever string type it is)
  UINT32 OidSize;
  UINT32 ValueSize;
  UINT8 Type;  // X509_ATTRIBUTE_TYPE
} X509_NAME_ATTRIBUTE;

// A Name flattened in encoding order; the e-mail address attribute is kept apart.
typedef struct {
  X509_NAME_ATTRIBUTE Attributes[X509_MAX_NAME_ATTRIBUTES];
  UINTN Count;
  CONST UINT8* Email;
  UINTN EmailSize;
} X509_NAME;

typedef struct {
  UINT32 Version;  // 1, 2 or 3
  CONST UINT8* Serial;  // INTEGER content octets
  UINTN SerialSize;
  CONST UINT8* SignatureAlgorithm;  // OID content octets of the outer signatureAlgorithm
  UINTN SignatureAlgorithmSize;
  UINT8 SignatureParametersTag;  // tag of its parameters, 0 when absent
  X509_NAME Issuer;
  X509_NAME Subject;
  BOOLEAN HasRsaKey;
  CONST UINT8* Modulus;  // INTEGER content octets, as encoded (may start with 0x00)
  UINTN ModulusSize;
  CONST UINT8* Exponent;
  UINTN ExponentSize;
  BOOLEAN HasBasicConstraints;
  BOOLEAN IsCa;
  BOOLEAN HasPathLength;
  UINT32 PathLength;
  BOOLEAN HasKeyUsage;
  BOOLEAN KeyCertSign;  // key usage bit 5
  CONST UINT8* Tbs;  // whole DER of the to-be-signed part
  UINTN TbsSize;
  CONST UINT8* Signature;  // signature value without the unused-bits byte
  UINTN SignatureSize;
  CONST UINT8* Der;  // the whole certificate
  UINTN DerSize;
} X509_CERTIFICATE;

// Parses the certificate that starts at Data (trailing bytes after it are left alone; DerSize
// tells where it ends). FALSE for anything that is not a well-formed certificate.
BOOLEAN X509ParseCertificate(CONST UINT8* Data, UINTN Size, X509_CERTIFICATE* Cert);

// Names equal attribute by attribute (type, value bytes, order) and in the e-mail address.
BOOLEAN X509NameEqual(CONST X509_NAME* A, CONST X509_NAME* B);

// Label of a name attribute type code: "[N/A]" "DC" "CN" "C" "L" "ST" "O" "OU", "?" for others.
CONST CHAR8* X509AttributeLabel(UINT8 Type);

// The issuer rules: CA flag when basic constraints are present, version 3 without basic
// constraints refused, keyCertSign when key usage is present, and the path length limit against
// the number of intermediate certificates below the issuer.
BOOLEAN X509IsValidIssuer(CONST X509_CERTIFICATE* Issuer, UINTN IntermediatesBelow);

// Subject's signature made with Issuer's RSA key (md5/sha1/sha256/sha384/sha512WithRSAEncryption).
// Uses the crypto arena for the RSA temporaries.
BOOLEAN X509IsSignedBy(CONST X509_CERTIFICATE* Subject, CONST X509_CERTIFICATE* Issuer);

// Modulus without leading zero bytes, and its size in bits.
VOID X509ModulusMagnitude(CONST X509_CERTIFICATE* Cert, CONST UINT8** Modulus, UINTN* Size, UINTN* Bits);

// Modulus of a DER certificate's RSA key, as encoded (may carry the leading zero byte), pointing
// into Cert. Needs the crypto arena for the parse and releases what it took.
BOOLEAN X509GetRsaModulus(CONST UINT8* Cert, UINTN CertSize, CONST UINT8** Modulus, UINTN* ModulusSize);
