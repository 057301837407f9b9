#include "sim/vekio/AccessDecoder.h"

namespace sim::vekio {

namespace {

enum Effect : uint8_t { kNone, kRead, kWrite, kReadWrite };

MemoryAccess Access(unsigned width, Effect effect) {
  MemoryAccess a;
  a.known = effect != kNone;
  a.width = width;
  a.reads = effect == kRead || effect == kReadWrite;
  a.writes = effect == kWrite || effect == kReadWrite;
  return a;
}

// The ModRM byte's reg field (the /digit of group opcodes).
unsigned RegField(uint8_t modrm) { return (modrm >> 3) & 7; }

}  // namespace

// Layout read: legacy prefixes (0x66 operand size, 0x67 address size,
// segment overrides, 0xF0 lock), in long mode one REX byte (0x40-0x4F, W =
// bit 3), then the opcode (one byte, or 0x0F and a second byte), then the
// ModRM byte where the opcode has one.
MemoryAccess DecodeMemoryAccess(const uint8_t* code, size_t available, bool long_mode) {
  size_t i = 0;
  bool operand16 = false;
  bool rex_w = false;
  for (; i < available; ++i) {
    const uint8_t b = code[i];
    if (b == 0x66) {
      operand16 = true;
    } else if (b == 0x67 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x26 || b == 0x64 || b == 0x65 ||
               b == 0xF0) {
      continue;
    } else {
      break;
    }
  }
  if (long_mode && i < available && (code[i] & 0xF0) == 0x40) rex_w = (code[i++] & 0x08) != 0;
  if (i >= available) return {};
  const unsigned full = rex_w ? 8 : operand16 ? 2 : 4;  // the operand size of a non-byte form
  const uint8_t op = code[i++];
  const bool has_modrm = i < available;
  const uint8_t modrm = has_modrm ? code[i] : 0;

  if (op == 0x0F) {
    if (!has_modrm) return {};
    const uint8_t op2 = code[i++];
    switch (op2) {
      case 0xB6:  // movzx r, r/m8
      case 0xBE:  // movsx r, r/m8
        return Access(1, kRead);
      case 0xB7:  // movzx r, r/m16
      case 0xBF:  // movsx r, r/m16
        return Access(2, kRead);
      default:
        return {};
    }
  }
  // The eight ALU operations 00-3F: bit 1 set = register destination (the
  // memory operand is read), clear = memory destination (read and written,
  // except cmp); bit 0 = full width. Forms 4 and 5 of each row take the
  // accumulator and an immediate, no memory operand.
  if (op < 0x40 && (op & 7) < 4) {
    const bool to_register = (op & 2) != 0;
    const bool is_cmp = (op & 0xF8) == 0x38;
    return Access(op & 1 ? full : 1, to_register || is_cmp ? kRead : kReadWrite);
  }
  switch (op) {
    case 0x63:  // movsxd r64, r/m32 (long mode)
      return long_mode ? Access(4, kRead) : MemoryAccess{};
    case 0x80:  // group 1, r/m8, imm8
    case 0x81:  // group 1, r/m, imm
    case 0x83:  // group 1, r/m, imm8
      if (!has_modrm) return {};
      return Access(op == 0x80 ? 1 : full, RegField(modrm) == 7 ? kRead : kReadWrite);
    case 0x84:  // test r/m8, r8
      return Access(1, kRead);
    case 0x85:  // test r/m, r
      return Access(full, kRead);
    case 0x86:  // xchg r/m8, r8
      return Access(1, kReadWrite);
    case 0x87:  // xchg r/m, r
      return Access(full, kReadWrite);
    case 0x88:  // mov r/m8, r8
      return Access(1, kWrite);
    case 0x89:  // mov r/m, r
      return Access(full, kWrite);
    case 0x8A:  // mov r8, r/m8
      return Access(1, kRead);
    case 0x8B:  // mov r, r/m
      return Access(full, kRead);
    case 0xA0:  // mov al, moffs8
      return Access(1, kRead);
    case 0xA1:  // mov eax, moffs
      return Access(full, kRead);
    case 0xA2:  // mov moffs8, al
      return Access(1, kWrite);
    case 0xA3:  // mov moffs, eax
      return Access(full, kWrite);
    case 0xC6:  // mov r/m8, imm8
      return has_modrm && RegField(modrm) == 0 ? Access(1, kWrite) : MemoryAccess{};
    case 0xC7:  // mov r/m, imm
      return has_modrm && RegField(modrm) == 0 ? Access(full, kWrite) : MemoryAccess{};
    case 0xF6:  // group 3, r/m8: test, not, neg
    case 0xF7: {
      if (!has_modrm) return {};
      const unsigned width = op == 0xF6 ? 1 : full;
      const unsigned reg = RegField(modrm);
      if (reg == 0 || reg == 1) return Access(width, kRead);
      if (reg == 2 || reg == 3) return Access(width, kReadWrite);
      return {};  // mul/div forms: not register-access code
    }
    case 0xFE:  // inc/dec r/m8
    case 0xFF: {  // inc/dec r/m
      if (!has_modrm || RegField(modrm) > 1) return {};
      return Access(op == 0xFE ? 1 : full, kReadWrite);
    }
    default:
      return {};
  }
}

}  // namespace sim::vekio
