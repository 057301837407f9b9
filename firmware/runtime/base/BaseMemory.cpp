#include "firmware/runtime/base/BaseMemory.h"

namespace {

// A 64-bit word that may sit at any address; reading it through this type is
// a plain unaligned load on x86 and well defined for the compiler.
typedef UINT64 __attribute__((aligned(1), may_alias)) UnalignedWord;
// The same for word-aligned addresses.
typedef UINT64 __attribute__((may_alias)) AlignedWord;

constexpr UINTN kWord = sizeof(UINT64);

}  // namespace

VOID* CopyMem(VOID* Dest, CONST VOID* Src, UINTN Length) {
  if (Length == 0 || Dest == Src) {
    return Dest;
  }
  UINT8* d = static_cast<UINT8*>(Dest);
  const UINT8* s = static_cast<const UINT8*>(Src);
  const UINTN dAddr = reinterpret_cast<UINTN>(d);
  const UINTN sAddr = reinterpret_cast<UINTN>(s);

  // Dest starts inside the source area: a forward copy would overwrite
  // source bytes before reading them.
  if (sAddr < dAddr && dAddr <= sAddr + (Length - 1)) {
    while (Length-- != 0) {
      d[Length] = s[Length];
    }
    return Dest;
  }

  // Forward copy; with Dest below Src each word is read before any byte at
  // or beyond it is written, so overlap in this direction is safe too.
  UINTN i = 0;
  for (; Length - i >= kWord; i += kWord) {
    UINT64 w = *reinterpret_cast<const UnalignedWord*>(s + i);
    *reinterpret_cast<UnalignedWord*>(d + i) = w;
  }
  for (; i < Length; ++i) {
    d[i] = s[i];
  }
  return Dest;
}

VOID* SetMem(VOID* Buffer, UINTN Length, UINT8 Value) {
  UINT8* b = static_cast<UINT8*>(Buffer);
  const UINT64 pattern = 0x0101010101010101ULL * Value;
  UINTN i = 0;
  for (; Length - i >= kWord; i += kWord) {
    *reinterpret_cast<UnalignedWord*>(b + i) = pattern;
  }
  for (; i < Length; ++i) {
    b[i] = Value;
  }
  return Buffer;
}

VOID* ZeroMem(VOID* Buffer, UINTN Length) { return SetMem(Buffer, Length, 0); }

INTN CompareMem(CONST VOID* A, CONST VOID* B, UINTN Length) {
  const UINT8* a = static_cast<const UINT8*>(A);
  const UINT8* b = static_cast<const UINT8*>(B);
  UINTN i = 0;

  // Word steps only pay off (and only stay aligned) when both pointers have
  // the same offset within a word; walk bytes up to that boundary first.
  const UINTN aAddr = reinterpret_cast<UINTN>(a);
  if (((aAddr ^ reinterpret_cast<UINTN>(b)) & (kWord - 1)) == 0) {
    while (i < Length && ((aAddr + i) & (kWord - 1)) != 0 && a[i] == b[i]) {
      ++i;
    }
    if (i < Length && ((aAddr + i) & (kWord - 1)) == 0) {
      for (; Length - i >= kWord; i += kWord) {
        if (*reinterpret_cast<const AlignedWord*>(a + i) != *reinterpret_cast<const AlignedWord*>(b + i)) {
          break;  // the byte loop below finds the first differing byte
        }
      }
    }
  }
  for (; i < Length; ++i) {
    if (a[i] != b[i]) {
      return static_cast<INTN>(a[i]) - static_cast<INTN>(b[i]);
    }
  }
  return 0;
}

BOOLEAN CompareGuid(CONST EFI_GUID* A, CONST EFI_GUID* B) {
  return CompareMem(A, B, sizeof(EFI_GUID)) == 0 ? TRUE : FALSE;
}
