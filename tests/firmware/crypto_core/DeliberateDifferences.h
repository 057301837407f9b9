// Wycheproof vectors on which this system's rules give another verdict than the vector's.
#pragma once

#include <string>

namespace crypto_test {

// One row of the generated WycheproofCases.inc.
struct WycheproofCase {
  const char* File;
  int TcId;
  const char* Sha;
  const char* MgfSha;
  int SaltLength;  // -1: PKCS#1 v1.5
  const char* Modulus;
  const char* Exponent;
  const char* Msg;
  const char* Sig;
  const char* Result;  // "valid", "invalid", "acceptable"
  const char* Flags;   // joined by '|'
  const char* Comment;
};

struct DeliberateDifference {
  const char* Selection;                       // which vectors, in words
  bool (*Matches)(const WycheproofCase& Case);
  bool OurVerdict;                             // what the rule decides
  const char* Rule;                            // the rule of this system that decides it
};

extern const DeliberateDifference kDeliberateDifferences[];
extern const size_t kDeliberateDifferenceCount;

inline bool HasFlag(const WycheproofCase& C, const char* Flag) {
  std::string Flags = std::string("|") + C.Flags + "|";
  return Flags.find(std::string("|") + Flag + "|") != std::string::npos;
}

}  // namespace crypto_test
