// Memory copy, fill and compare routines of the firmware runtime. Copy and
// fill routines return their destination, as the UEFI library convention has it.
#pragma once

#include "uefi/UefiBaseType.h"

// Overlap-safe copy: runs backwards byte by byte when Dest lies inside
// (Src, Src + Length - 1], otherwise forwards eight bytes at a time.
VOID* CopyMem(VOID* Dest, CONST VOID* Src, UINTN Length);

VOID* SetMem(VOID* Buffer, UINTN Length, UINT8 Value);
VOID* ZeroMem(VOID* Buffer, UINTN Length);

// 0 when equal, else (first byte of A) - (first byte of B) at the first
// position where they differ, bytes taken as unsigned.
INTN CompareMem(CONST VOID* A, CONST VOID* B, UINTN Length);

// TRUE when the two 16-byte GUIDs are equal.
BOOLEAN CompareGuid(CONST EFI_GUID* A, CONST EFI_GUID* B);
