// The setup password record's scramble, shared by every reader of
// "ULXVORSetup" (user field at 0, administrator field at 40, 20 UCS-2
// characters each, all zero = no password): 20 characters, zero-padded;
// a to z become A to Z; character i (1 to 20) is XORed with (i x K) mod
// 65536. K is chosen so that (i x K) has a nonzero high byte for every i:
// an 8-bit character never scrambles into a to z, so scrambling a stored
// field once more gives back the upper-cased password exactly.
#pragma once

#include "uefi/UefiBaseType.h"

#define PASSWORD_CHARS 20u
#define PASSWORD_SCRAMBLE_K 0x1357u

inline void ScramblePassword(const CHAR16* Input, UINTN InputChars, CHAR16* Output) {
  for (UINTN i = 0; i < PASSWORD_CHARS; ++i) {
    CHAR16 C = i < InputChars ? Input[i] : 0;
    if (C >= u'a' && C <= u'z') C = static_cast<CHAR16>(C - u'a' + u'A');
    Output[i] = static_cast<CHAR16>(C ^ static_cast<CHAR16>(((i + 1) * PASSWORD_SCRAMBLE_K) & 0xFFFF));
  }
}
