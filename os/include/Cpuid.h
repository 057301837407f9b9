// The CPUID seam of the OS-side code: on Windows the instruction itself;
// on Linux builds the simulated processor of the board (sim/vekio), which
// answers for the processor the thread runs on.
#pragma once

#include <stdint.h>

#if !defined(_WIN32)
#ifdef __cplusplus
extern "C" {
#endif
// regs4 receives EAX, EBX, ECX, EDX.
__attribute__((visibility("default"))) void SimCpuid(uint32_t leaf, uint32_t subleaf, uint32_t* regs4);
#ifdef __cplusplus
}
#endif
#endif
