// Certificate parser, self-signature check, modulus extraction and the subject name text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "firmware/crypto/Pkcs7.h"
#include "firmware/crypto/X509.h"
#include "firmware/crypto/fuzz/FuzzArena.h"

extern "C" VOID* CryptoAllocateBootPool(UINTN Size) { return std::malloc(Size); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzArenaInit();
  // A private copy, so that reads past the input are caught exactly at its end.
  std::vector<uint8_t> input(data, data + size);
  X509_CERTIFICATE cert;
  if (X509ParseCertificate(input.data(), input.size(), &cert)) {
    if (cert.Der != input.data() || cert.DerSize > input.size() || cert.Tbs + cert.TbsSize > input.data() + size) {
      __builtin_trap();
    }
    X509IsSignedBy(&cert, &cert);
    X509IsValidIssuer(&cert, 1);
    X509NameEqual(&cert.Subject, &cert.Issuer);
    FuzzArenaCheckEmpty();
  }
  const UINT8* modulus;
  UINTN modulusSize;
  X509GetRsaModulus(input.data(), input.size(), &modulus, &modulusSize);
  FuzzArenaCheckEmpty();
  for (UINTN capacity : {1u, 5u, 64u}) {
    std::vector<uint8_t> text(capacity);
    UINT8* out = text.data();
    UINTN outSize = capacity;
    Pkcs7Verify(input.data(), input.size(), nullptr, 0, &out, &outSize, 19);
    FuzzArenaCheckEmpty();
  }
  return 0;
}
