// Processor identification seam: the CPUID instruction on Windows, the
// simulated processor of the board on Linux builds.
#pragma once

#include <stdint.h>

#include "os/include/Cpuid.h"

// regs receives EAX, EBX, ECX, EDX.
inline void PlatformCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
#if defined(_WIN32)
  uint32_t a, b, c, d;
  __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(subleaf));
  regs[0] = a;
  regs[1] = b;
  regs[2] = c;
  regs[3] = d;
#else
  SimCpuid(leaf, subleaf, regs);
#endif
}
