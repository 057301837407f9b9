// SetJump/LongJump (SetJump.S) over this layout, which the assembly uses by
// offset. Both follow the UEFI x64 calling convention, whose callee-saved
// registers are the ones saved here.
#pragma once

#include "uefi/UefiBaseType.h"

typedef struct {
  UINT64 Rbx;        // 0
  UINT64 Rsp;        // 8: as the caller of SetJump sees it after the return
  UINT64 Rbp;        // 16
  UINT64 Rdi;        // 24
  UINT64 Rsi;        // 32
  UINT64 R12;        // 40
  UINT64 R13;        // 48
  UINT64 R14;        // 56
  UINT64 R15;        // 64
  UINT64 Rip;        // 72: resume address
  UINT32 MxCsr;      // 80
  UINT8 Xmm[160];    // 84: XMM6..XMM15, 16 bytes each
  UINT64 Ssp;        // 248: shadow-stack pointer, 0 when shadow stacks are off
} JUMP_CONTEXT;
static_assert(__builtin_offsetof(JUMP_CONTEXT, MxCsr) == 80, "JUMP_CONTEXT layout");
static_assert(__builtin_offsetof(JUMP_CONTEXT, Xmm) == 84, "JUMP_CONTEXT layout");
static_assert(__builtin_offsetof(JUMP_CONTEXT, Ssp) == 248, "JUMP_CONTEXT layout");

extern "C" {
// Nonzero: SetJump/LongJump handle the shadow stack (CET property mask
// nonzero and CR4.CET set); ModuleEntry sets it before its SetJump.
extern BOOLEAN gJumpShadowStackEnabled;

// 0 when saving; the LongJump value when resumed.
__attribute__((returns_twice)) UINTN EFIAPI SetJump(JUMP_CONTEXT* Context);
__attribute__((noreturn)) VOID EFIAPI LongJump(JUMP_CONTEXT* Context, UINTN Value);
}
