// Unsigned multi-precision arithmetic for the RSA public operation: little-endian arrays of 64-bit
// limbs and Montgomery multiplication modulo an odd modulus.
#pragma once

#include "firmware/include/uefi/UefiBaseType.h"

namespace crypto {

// The modulus, its limb count and -Modulus^-1 mod 2^64.
struct MontgomeryModulus {
  CONST UINT64* Limbs;
  UINTN Count;
  UINT64 Inverse;
};

// Big-endian bytes (Size <= 8 * Count) into Count limbs.
void BigFromBytes(UINT64* Limbs, UINTN Count, CONST UINT8* Bytes, UINTN Size);
// Count limbs into Size big-endian bytes (the value must fit).
void BigToBytes(CONST UINT64* Limbs, UINTN Count, UINT8* Bytes, UINTN Size);
// -1 / 0 / 1 as A is below, equal to or above B.
int BigCompare(CONST UINT64* A, CONST UINT64* B, UINTN Count);
// -Limb^-1 mod 2^64 for an odd limb.
UINT64 MontgomeryInverse(UINT64 Limb);
// Result = A * B / 2^(64 * Count) mod Modulus for A, B below the modulus. Scratch holds
// 2 * Count + 2 limbs; Result may alias A or B.
void MontgomeryMultiply(UINT64* Result, CONST UINT64* A, CONST UINT64* B, CONST MontgomeryModulus& M, UINT64* Scratch);
// Result = A * A / 2^(64 * Count) mod Modulus for A below the modulus, with each cross product
// computed once. Scratch holds 2 * Count + 2 limbs; Result may alias A.
void MontgomerySquare(UINT64* Result, CONST UINT64* A, CONST MontgomeryModulus& M, UINT64* Scratch);
// R^2 mod Modulus with R = 2^(64 * Count): converts into the Montgomery domain. Count >= 8;
// Scratch holds Count limbs.
void MontgomeryRSquared(UINT64* Result, CONST MontgomeryModulus& M, UINT64* Scratch);

}  // namespace crypto
