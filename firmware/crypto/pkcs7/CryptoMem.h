// Byte helpers for the certificate and PKCS#7 code (firmware: no C library calls).
#pragma once

#include "firmware/include/uefi/UefiBaseType.h"

// Compares, copies and clears memory byte by byte. BytesEqual gathers all differences instead of
// stopping at the first, so its loop length does not depend on where the buffers differ.
// SpansEqual tests the lengths first, which keeps reads inside both spans. Volatile accesses keep
// the compiler from dropping a clear or turning the loops into memcpy or memset calls.
static inline BOOLEAN BytesEqual(CONST VOID* A, CONST VOID* B, UINTN Size) {
  CONST volatile UINT8* X = (CONST volatile UINT8*)A;
  CONST volatile UINT8* Y = (CONST volatile UINT8*)B;
  UINT8 Diff = 0;
  for (UINTN I = 0; I < Size; I++) {
    Diff |= (UINT8)(X[I] ^ Y[I]);
  }
  return Diff == 0;
}

static inline BOOLEAN SpansEqual(CONST UINT8* A, UINTN ASize, CONST UINT8* B, UINTN BSize) {
  return ASize == BSize && BytesEqual(A, B, ASize);
}

static inline VOID BytesCopy(VOID* Destination, CONST VOID* Source, UINTN Size) {
  volatile UINT8* D = (volatile UINT8*)Destination;
  CONST UINT8* S = (CONST UINT8*)Source;
  for (UINTN I = 0; I < Size; I++) {
    D[I] = S[I];
  }
}

static inline VOID BytesZero(VOID* Destination, UINTN Size) {
  volatile UINT8* D = (volatile UINT8*)Destination;
  for (UINTN I = 0; I < Size; I++) {
    D[I] = 0;
  }
}
