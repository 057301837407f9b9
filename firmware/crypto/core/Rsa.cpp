// RSA public operation (RFC 8017 RSAVP1 / RSAEP): left-to-right square-and-multiply over the
// exponent bits in the Montgomery domain.
#include "firmware/crypto/Rsa.h"

#include "firmware/crypto/CryptoArena.h"
#include "firmware/crypto/core/BigNum.h"

using namespace crypto;

namespace {

constexpr UINTN kMinModulusBits = 512;
constexpr UINTN kMaxModulusBits = 4096;

void SkipLeadingZeros(CONST UINT8*& Bytes, UINTN& Size) {
  while (Size != 0 && Bytes[0] == 0) {
    ++Bytes;
    --Size;
  }
}

// Bytes against another number of equal length, both big-endian.
int CompareBytes(CONST UINT8* A, CONST UINT8* B, UINTN Size) {
  for (UINTN I = 0; I < Size; ++I) {
    if (A[I] != B[I]) return A[I] < B[I] ? -1 : 1;
  }
  return 0;
}

}  // namespace

BOOLEAN RsaPublicOperation(CONST UINT8* Modulus, UINTN ModulusSize, CONST UINT8* Exponent, UINTN ExponentSize,
                           CONST UINT8* Input, UINTN InputSize, UINT8* Out, UINTN OutCapacity, UINTN* OutSize) {
  if (Modulus == nullptr || Exponent == nullptr || Input == nullptr || Out == nullptr || OutSize == nullptr) {
    return FALSE;
  }
  SkipLeadingZeros(Modulus, ModulusSize);
  SkipLeadingZeros(Exponent, ExponentSize);
  SkipLeadingZeros(Input, InputSize);
  if (ModulusSize == 0) return FALSE;
  UINTN ModulusBits = 8 * ModulusSize - (UINTN)(__builtin_clz((unsigned)Modulus[0]) - 24);
  if (ModulusBits < kMinModulusBits || ModulusBits > kMaxModulusBits) return FALSE;
  if ((Modulus[ModulusSize - 1] & 1) == 0) return FALSE;
  if (InputSize > ModulusSize) return FALSE;
  if (InputSize == ModulusSize && CompareBytes(Input, Modulus, ModulusSize) >= 0) return FALSE;
  const UINTN K = ModulusSize;
  if (OutCapacity < K) return FALSE;

  const UINTN N = (K + 7) / 8;
  // One arena block: modulus, base, accumulator, R^2, and the Montgomery scratch (2N + 2).
  UINT64* Work = static_cast<UINT64*>(CryptoArenaAlloc((6 * N + 2) * sizeof(UINT64)));
  if (Work == nullptr) return FALSE;
  UINT64* Mod = Work;
  UINT64* Base = Mod + N;
  UINT64* Acc = Base + N;
  UINT64* Aux = Acc + N;
  UINT64* Scratch = Aux + N;

  BigFromBytes(Mod, N, Modulus, ModulusSize);
  BigFromBytes(Base, N, Input, InputSize);
  MontgomeryModulus M = {Mod, N, MontgomeryInverse(Mod[0])};

  MontgomeryRSquared(Aux, M, Scratch);
  MontgomeryMultiply(Base, Base, Aux, M, Scratch);  // base in the Montgomery domain

  if (ExponentSize == 0) {
    // x^0 = 1: the Montgomery form of 1 is R mod Modulus = Mont(R^2, 1).
    for (UINTN I = 0; I < N; ++I) Acc[I] = Aux[I];
    for (UINTN I = 0; I < N; ++I) Aux[I] = 0;
    Aux[0] = 1;
    MontgomeryMultiply(Acc, Acc, Aux, M, Scratch);
  } else {
    for (UINTN I = 0; I < N; ++I) Acc[I] = Base[I];
    // The top set bit is taken by the copy above; the remaining bits follow from high to low.
    int Top = 31 - __builtin_clz((unsigned)Exponent[0]);
    for (UINTN Byte = 0; Byte < ExponentSize; ++Byte) {
      for (int Bit = Byte == 0 ? Top - 1 : 7; Bit >= 0; --Bit) {
        MontgomerySquare(Acc, Acc, M, Scratch);
        if ((Exponent[Byte] >> Bit) & 1) MontgomeryMultiply(Acc, Acc, Base, M, Scratch);
      }
    }
  }
  // Out of the Montgomery domain: multiply by 1.
  for (UINTN I = 0; I < N; ++I) Aux[I] = 0;
  Aux[0] = 1;
  MontgomeryMultiply(Acc, Acc, Aux, M, Scratch);

  BigToBytes(Acc, N, Out, K);
  *OutSize = K;
  CryptoArenaFree(Work);
  return TRUE;
}
