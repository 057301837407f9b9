// Distinguished names: flattening into attribute lists, comparison and the attribute labels.
#include "firmware/crypto/X509.h"
#include "firmware/crypto/pkcs7/CryptoMem.h"
#include "firmware/crypto/pkcs7/Oids.h"
#include "firmware/crypto/pkcs7/X509Internal.h"

// Flattens a DER name into a list of typed attributes with the e-mail address kept apart, compares
// two such names and supplies the text label for a type. X509ParseName fills the X509_NAME, using
// AttributeTypeCode to map each OID through kAttributeTypes, and X509NameEqual works on that
// result alone. The name stores pointers to the OID and value bytes, so the encoded bytes must
// outlive it.
typedef struct {
  CONST UINT8* Oid;
  UINTN OidSize;
  UINT8 Type;
} ATTRIBUTE_TYPE_ENTRY;

static CONST ATTRIBUTE_TYPE_ENTRY kAttributeTypes[] = {
    {OID_ARG(kOidDomainComponent), X509AttributeDomainComponent},
    {OID_ARG(kOidCommonName), X509AttributeCommonName},
    {OID_ARG(kOidCountry), X509AttributeCountry},
    {OID_ARG(kOidLocality), X509AttributeLocality},
    {OID_ARG(kOidState), X509AttributeState},
    {OID_ARG(kOidOrganization), X509AttributeOrganization},
    {OID_ARG(kOidOrganizationalUnit), X509AttributeOrganizationalUnit},
};

// Indexed by the attribute type code, so the order must follow the X509Attribute values.
static CONST CHAR8* CONST kAttributeLabels[] = {"[N/A]", "DC", "CN", "C", "L", "ST", "O", "OU"};

CONST CHAR8* X509AttributeLabel(UINT8 Type) {
  return Type < sizeof(kAttributeLabels) / sizeof(kAttributeLabels[0]) ? kAttributeLabels[Type] : "?";
}

static UINT8 AttributeTypeCode(CONST DER_ELEMENT* Oid) {
  for (UINTN I = 0; I < sizeof(kAttributeTypes) / sizeof(kAttributeTypes[0]); I++) {
    if (DerOidIs(Oid, kAttributeTypes[I].Oid, kAttributeTypes[I].OidSize)) {
      return kAttributeTypes[I].Type;
    }
  }
  return X509AttributeOther;
}

// Name ::= 30 L { RDN* }   RDN ::= 31 L { AttributeTypeAndValue+ }
// AttributeTypeAndValue ::= 30 L { 06 L type, value (any single-byte-tag element) }
BOOLEAN X509ParseName(CONST DER_ELEMENT* NameElement, X509_NAME* Name) {
  Name->Count = 0;
  Name->Email = NULL;
  Name->EmailSize = 0;
  if (NameElement->Tag != DER_TAG_SEQUENCE) {
    return FALSE;
  }
  DER_CURSOR Rdns;
  DerEnter(NameElement, &Rdns);
  while (!DerAtEnd(&Rdns)) {
    DER_ELEMENT Rdn;
    // An empty RDN is refused, whereas a name with no RDN at all parses with a count of 0.
    if (!DerExpect(&Rdns, DER_TAG_SET, &Rdn) || Rdn.Length == 0) {
      return FALSE;
    }
    DER_CURSOR Pairs;
    DerEnter(&Rdn, &Pairs);
    // RDN borders are not kept: one SET with two pairs gives the same list as two SETs with one
    // pair each.
    while (!DerAtEnd(&Pairs)) {
      DER_ELEMENT Pair, Oid, Value;
      DER_CURSOR Fields;
      if (!DerExpect(&Pairs, DER_TAG_SEQUENCE, &Pair)) {
        return FALSE;
      }
      DerEnter(&Pair, &Fields);
      if (!DerExpect(&Fields, DER_TAG_OID, &Oid) || !DerNext(&Fields, &Value) || !DerAtEnd(&Fields)) {
        return FALSE;
      }
      if (DerOidIs(&Oid, OID_ARG(kOidEmailAddress))) {
        // One address is kept; a second one would make comparisons ambiguous.
        if (Name->Email != NULL) {
          return FALSE;
        }
        Name->Email = Value.Value;
        Name->EmailSize = Value.Length;
        // The address takes no slot in the list, so its position among the other attributes is not
        // recorded.
        continue;
      }
      // Too many attributes fail the parse; a shortened list could compare equal to a different
      // name.
      if (Name->Count == X509_MAX_NAME_ATTRIBUTES) {
        return FALSE;
      }
      X509_NAME_ATTRIBUTE* Attribute = &Name->Attributes[Name->Count++];
      Attribute->Oid = Oid.Value;
      Attribute->OidSize = (UINT32)Oid.Length;
      Attribute->Value = Value.Value;
      Attribute->ValueSize = (UINT32)Value.Length;
      Attribute->Type = AttributeTypeCode(&Oid);
    }
  }
  return TRUE;
}

// Compares position by position and byte for byte, so CN=a, O=b differs from O=b, CN=a, and upper
// and lower case differ too.
BOOLEAN X509NameEqual(CONST X509_NAME* A, CONST X509_NAME* B) {
  if (A->Count != B->Count || !SpansEqual(A->Email, A->EmailSize, B->Email, B->EmailSize)) {
    return FALSE;
  }
  for (UINTN I = 0; I < A->Count; I++) {
    CONST X509_NAME_ATTRIBUTE* X = &A->Attributes[I];
    CONST X509_NAME_ATTRIBUTE* Y = &B->Attributes[I];
    // The type code alone would merge every unlisted attribute type; the OID keeps them apart.
    if (X->Type != Y->Type || !SpansEqual(X->Oid, X->OidSize, Y->Oid, Y->OidSize) ||
        !SpansEqual(X->Value, X->ValueSize, Y->Value, Y->ValueSize)) {
      return FALSE;
    }
  }
  return TRUE;
}
