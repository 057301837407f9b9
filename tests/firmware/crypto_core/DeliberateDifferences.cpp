// The one table of deliberate differences from published verdicts. Each row names the rule of
// this system that gives the other verdict; WycheproofTest checks that every row still matches
// vectors and that the rule's verdict is the one the code gives.
#include "DeliberateDifferences.h"

#include <cstring>

namespace crypto_test {
namespace {

bool IsFile(const WycheproofCase& C, const char* Prefix) { return std::strncmp(C.File, Prefix, std::strlen(Prefix)) == 0; }

// Vectors that change only the contents of the DigestInfo's OID (the DER around it stays valid).
bool ChangesOnlyTheOid(const WycheproofCase& C) {
  static const char* const kComments[] = {
      "appending 0's to oid", "prepending 0's to oid", "appending null value to oid", "modifying first byte of oid",
      "modifying last byte of oid", "truncated oid", "wrong oid", "longer oid", "oid with modified node",
      "large integer in oid", "oid with invalid node"};
  for (const char* Comment : kComments) {
    if (std::strcmp(C.Comment, Comment) == 0) return true;
  }
  return false;
}

}  // namespace

const DeliberateDifference kDeliberateDifferences[] = {
    {"PKCS#1 v1.5 DigestInfo whose algorithm OID is altered, malformed inside, or names another hash "
     "(an OID-only change, or \"The algorithm encoded in the padding is ...\"); the digest itself is right",
     [](const WycheproofCase& C) {
       return IsFile(C, "rsa_signature_2048_") && (ChangesOnlyTheOid(C) ||
                                                 std::strncmp(C.Comment, "The algorithm encoded in the padding is", 39) == 0);
     },
     true, "PKCS#1 v1.5 check, step 3: the algorithm identifier's object identifier is read but not compared"},
    {"PSS with an MGF1 hash other than the message hash (flag DistinctHash)",
     [](const WycheproofCase& C) { return C.SaltLength >= 0 && std::strcmp(C.Sha, C.MgfSha) != 0; }, false,
     "PSS check, step 3: MGF1 uses the same hash as the digest"},
    {"PSS over SHA-224 (28-byte digests)",
     [](const WycheproofCase& C) { return C.SaltLength >= 0 && std::strcmp(C.Sha, "SHA-224") == 0; }, false,
     "PSS check, step 5: the hash is SHA-1/256/384/512 by digest length 20/32/48/64; any other length fails"},
};
const size_t kDeliberateDifferenceCount = sizeof(kDeliberateDifferences) / sizeof(kDeliberateDifferences[0]);

}  // namespace crypto_test
