// Little-endian field access for store images (records are not aligned).
#pragma once

#include "uefi/UefiBaseType.h"

// Builds and splits integers byte by byte, lowest byte first, so fields can sit at odd addresses
// and the result does not depend on the processor's byte order.
inline UINT16 StoreRead16(CONST UINT8* P) { return (UINT16)(P[0] | (P[1] << 8)); }
inline UINT32 StoreRead24(CONST UINT8* P) { return (UINT32)P[0] | ((UINT32)P[1] << 8) | ((UINT32)P[2] << 16); }
inline UINT32 StoreRead32(CONST UINT8* P) { return (UINT32)P[0] | ((UINT32)P[1] << 8) | ((UINT32)P[2] << 16) | ((UINT32)P[3] << 24); }
inline UINT64 StoreRead64(CONST UINT8* P) { return (UINT64)StoreRead32(P) | ((UINT64)StoreRead32(P + 4) << 32); }
inline VOID StoreWrite16(UINT8* P, UINT16 V) { P[0] = (UINT8)V; P[1] = (UINT8)(V >> 8); }
// Bits 24 to 31 of V are dropped: 0x01000002 is stored as 02 00 00.
inline VOID StoreWrite24(UINT8* P, UINT32 V) { P[0] = (UINT8)V; P[1] = (UINT8)(V >> 8); P[2] = (UINT8)(V >> 16); }
inline VOID StoreWrite32(UINT8* P, UINT32 V) { for (int I = 0; I < 4; ++I) P[I] = (UINT8)(V >> (8 * I)); }
inline VOID StoreWrite64(UINT8* P, UINT64 V) { for (int I = 0; I < 8; ++I) P[I] = (UINT8)(V >> (8 * I)); }

// An empty range counts as erased.
inline BOOLEAN StoreAllErased(CONST UINT8* P, UINTN Size) {
  for (UINTN I = 0; I < Size; ++I)
    if (P[I] != 0xFF) return FALSE;
  return TRUE;
}
