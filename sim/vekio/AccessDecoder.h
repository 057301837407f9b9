// What one x86 instruction does to memory: enough of the instruction set to
// serve the loads and stores that compiled code makes through a pointer into
// a mapped register page (mov and its zero/sign-extending forms, immediate
// stores, the ALU and compare/test forms with a memory operand, inc/dec,
// not/neg, xchg). The trapped MMIO mappings use it to learn the width and
// direction of the access that faulted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::vekio {

struct MemoryAccess {
  bool known = false;  // false: not an instruction this decoder serves
  unsigned width = 0;  // bytes: 1, 2, 4 or 8
  bool reads = false;  // the instruction reads the memory operand
  bool writes = false;  // and/or writes it
};

// `code` holds at least `available` bytes of the instruction (15 are always
// enough); `long_mode` selects 64-bit decoding (REX prefixes, 8-byte
// operands). A memory operand is assumed (the instruction faulted on one).
MemoryAccess DecodeMemoryAccess(const uint8_t* code, size_t available, bool long_mode);

}  // namespace sim::vekio
