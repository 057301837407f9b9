// The board primitives under the firmware runtime: the only way firmware code
// reaches ports, MMIO, MSRs, CPUID, the TSC, control registers and physical
// memory. On the simulated board libsim_board.so defines them (sim/smm); a
// real-hardware build would define them with the instructions themselves.
//
// Sizes are in bytes (1, 2, 4; 8 for MMIO). Nothing here is called directly by
// module code: use the wrappers in firmware/runtime/Hardware.h.
#pragma once

#include <stdint.h>

#if defined(__GNUC__)
#define SIM_FW_EXPORT __attribute__((visibility("default")))
#else
#define SIM_FW_EXPORT
#endif

extern "C" {
SIM_FW_EXPORT uint32_t SimFwIoRead(uint16_t port, unsigned size);
SIM_FW_EXPORT void SimFwIoWrite(uint16_t port, uint32_t value, unsigned size);
SIM_FW_EXPORT uint64_t SimFwMmioRead(uint64_t address, unsigned size);
SIM_FW_EXPORT void SimFwMmioWrite(uint64_t address, uint64_t value, unsigned size);
// CPUID with EAX, ECX (and for a debug agent EBX, ESI) as inputs; all five are outputs.
SIM_FW_EXPORT void SimFwCpuid(uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx, uint32_t* esi);
SIM_FW_EXPORT uint64_t SimFwReadMsr(uint32_t index);
SIM_FW_EXPORT void SimFwWriteMsr(uint32_t index, uint64_t value);
SIM_FW_EXPORT uint64_t SimFwReadTsc(void);
SIM_FW_EXPORT void SimFwPause(void);
// Returns once the TSC has reached `target` (a PAUSE loop on real hardware;
// the simulated board moves its clock there in one step).
SIM_FW_EXPORT void SimFwWaitForTsc(uint64_t target);
SIM_FW_EXPORT uint64_t SimFwReadCr4(void);
SIM_FW_EXPORT void SimFwWbinvd(void);
// Host address of physical address 0: pointer = base + physical address.
SIM_FW_EXPORT uint8_t* SimFwPhysicalBase(void);
}
