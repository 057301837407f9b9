// What the Windows VEKIO.dll catches with its vectored exception handler:
// - register pages: MapPhysToLin of the board's MMIO hands out pages that
//   stay PAGE_NOACCESS; each load or store faults, the handler decodes the
//   instruction (sim/vekio/AccessDecoder), reads the register for a load,
//   opens the pages and single-steps the instruction (trap flag); the step
//   sends a store's bytes and closes the pages again. Every access reaches
//   the board when it is made, at its width, in program order.
// - CPUID: the process asks the Linux kernel under wine to make CPUID fault
//   (arch_prctl ARCH_SET_CPUID), and each CPUID is answered by the served
//   board's processor the thread runs on, so the plug-in identifies the
//   board's processor, not the build machine's. Where the kernel cannot,
//   CPUID stays the machine's own (TrapCpuid() answers false).
#pragma once

#include <cstdint>

namespace vekio {

// Installs the handler (once).
void InstallTraps();
bool TrapCpuid();

// A trapped range standing for [pa, pa + length): the pointer for pa, or
// null when no slot or pages are left.
uint8_t* MapRegisters(uint64_t pa, uint32_t length);
bool UnmapRegisters(uint8_t* linear);

}  // namespace vekio
