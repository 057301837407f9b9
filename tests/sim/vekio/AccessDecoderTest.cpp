// The instruction forms compiled register accesses take, decoded for width
// and direction, in 32-bit and 64-bit code.
#include "sim/vekio/AccessDecoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A table of machine-code snippets is run through the decoder, one row at a time, and each result
// is compared with the row. A row gives the instruction bytes, the processor mode and the expected
// access. Rows marked as not known expect a refusal, and their width and direction are not
// compared. The text is printed on a mismatch to tell which row failed.
struct Case {
  std::vector<uint8_t> code;
  bool long_mode;
  bool known;
  // Bytes touched in memory, not the size of the register: movzx eax, byte [eax] is 1.
  unsigned width;
  // Both are set for read-modify-write forms such as or and inc; cmp and test only read, even
  // where memory is the first operand.
  bool reads, writes;
  const char* what;
};

// Some opcodes need the middle three bits of the next byte to tell the operation: after 0x80, 0x08
// gives 1 (or, reads and writes); after 0x83, 0x38 gives 7 (cmp, reads only). Mode matters too:
// 0x48 is an instruction of its own in 32-bit code but a prefix that widens the access to 8 bytes
// in 64-bit code, while 0x41 only extends the register number and leaves the width at 4.
const Case kCases[] = {
    {{0x89, 0x08}, false, true, 4, false, true, "mov [eax], ecx"},
    {{0x66, 0x89, 0x08}, false, true, 2, false, true, "mov [eax], cx"},
    {{0x88, 0x08}, false, true, 1, false, true, "mov [eax], cl"},
    {{0x8B, 0x00}, false, true, 4, true, false, "mov eax, [eax]"},
    {{0x66, 0x8B, 0x00}, false, true, 2, true, false, "mov ax, [eax]"},
    {{0x8A, 0x04, 0x10}, false, true, 1, true, false, "mov al, [eax+edx]"},
    {{0x0F, 0xB6, 0x00}, false, true, 1, true, false, "movzx eax, byte [eax]"},
    {{0x0F, 0xB7, 0x00}, false, true, 2, true, false, "movzx eax, word [eax]"},
    {{0x0F, 0xBE, 0x00}, false, true, 1, true, false, "movsx eax, byte [eax]"},
    {{0xC7, 0x00, 1, 0, 0, 0}, false, true, 4, false, true, "mov dword [eax], 1"},
    {{0x66, 0xC7, 0x00, 1, 0}, false, true, 2, false, true, "mov word [eax], 1"},
    {{0xC6, 0x00, 0x80}, false, true, 1, false, true, "mov byte [eax], 0x80"},
    {{0x80, 0x08, 0x80}, false, true, 1, true, true, "or byte [eax], 0x80"},
    {{0x83, 0x38, 0x01}, false, true, 4, true, false, "cmp dword [eax], 1"},
    {{0x09, 0x08}, false, true, 4, true, true, "or [eax], ecx"},
    {{0x0B, 0x08}, false, true, 4, true, false, "or ecx, [eax]"},
    {{0x39, 0x08}, false, true, 4, true, false, "cmp [eax], ecx"},
    {{0x85, 0x08}, false, true, 4, true, false, "test [eax], ecx"},
    {{0xF6, 0x00, 0x01}, false, true, 1, true, false, "test byte [eax], 1"},
    {{0xFF, 0x00}, false, true, 4, true, true, "inc dword [eax]"},
    {{0x87, 0x08}, false, true, 4, true, true, "xchg [eax], ecx"},
    {{0xA1, 0, 0, 0, 0}, false, true, 4, true, false, "mov eax, [moffs]"},
    {{0xA2, 0, 0, 0, 0}, false, true, 1, false, true, "mov [moffs], al"},
    {{0x64, 0x8B, 0x00}, false, true, 4, true, false, "mov eax, fs:[eax]"},
    {{0xF0, 0x09, 0x08}, false, true, 4, true, true, "lock or [eax], ecx"},
    {{0x48, 0x8B, 0x00}, false, false, 0, false, false, "dec eax in 32-bit code: no memory operand form served"},
    {{0x48, 0x8B, 0x00}, true, true, 8, true, false, "mov rax, [rax]"},
    {{0x48, 0x89, 0x08}, true, true, 8, false, true, "mov [rax], rcx"},
    {{0x41, 0x89, 0x08}, true, true, 4, false, true, "mov [r8], ecx"},
    {{0x66, 0x41, 0x89, 0x08}, true, true, 2, false, true, "mov [r8], cx"},
    {{0x63, 0x00}, true, true, 4, true, false, "movsxd rax, dword [rax]"},
    {{0x63, 0x00}, false, false, 0, false, false, "arpl: not served"},
    {{0xF3, 0xA4}, false, false, 0, false, false, "rep movsb: not served"},
    {{0x0F, 0x10, 0x00}, true, false, 0, false, false, "movups: not served"},
    {{0xF7, 0x30}, false, false, 0, false, false, "div dword [eax]: not served"},
    {{0x66}, false, false, 0, false, false, "prefix only"},
};

TEST(AccessDecoder, WidthAndDirectionOfEachForm) {
  for (const Case& c : kCases) {
    const sim::vekio::MemoryAccess a = sim::vekio::DecodeMemoryAccess(c.code.data(), c.code.size(), c.long_mode);
    EXPECT_EQ(a.known, c.known) << c.what;
    // A refused form has no meaningful width or direction to compare.
    if (!c.known) continue;
    EXPECT_EQ(a.width, c.width) << c.what;
    EXPECT_EQ(a.reads, c.reads) << c.what;
    EXPECT_EQ(a.writes, c.writes) << c.what;
  }
}

}  // namespace
