// RSA public-key operation.
#pragma once

#include "firmware/include/uefi/UefiBaseType.h"

// Out = Input ^ Exponent mod Modulus (Montgomery multiplication).
// Modulus, Exponent and Input are unsigned big-endian; leading zero bytes of the modulus are
// ignored and *OutSize receives k, the modulus length in bytes without them (the output is
// left-padded to k). Fails (FALSE) for modulus sizes outside 512..4096 bits, an even modulus,
// Input >= Modulus, an output buffer smaller than k, or arena exhaustion. The temporaries come
// from the crypto arena and are freed before returning.
BOOLEAN RsaPublicOperation(CONST UINT8* Modulus, UINTN ModulusSize, CONST UINT8* Exponent, UINTN ExponentSize,
                           CONST UINT8* Input, UINTN InputSize, UINT8* Out, UINTN OutCapacity, UINTN* OutSize);
