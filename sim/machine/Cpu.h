// Processor models the board can be fitted with. A model sets the CPUID
// signature (leaves 1 and 0x80000001), the topology (logical processors and
// threads per core, seen in leaves 0x80000008 and 0x8000001E), P-state 0
// (MSR 0xC0010064) and the hardware configuration register (MSR 0xC0010015)
// of every logical processor.
#pragma once

#include <cstdint>

#include "sim/machine/Machine.h"

namespace sim {

struct ProcessorModel {
  const char* name;
  uint32_t signature;       // CPUID 0x80000001 EAX (and leaf 1 EAX)
  unsigned logical_count;   // logical processors
  unsigned threads_per_core;
  uint64_t pstate0;         // MSR 0xC0010064: FID bits 0-7, DID bits 8-13
  uint64_t hwcr;            // MSR 0xC0010015
};

constexpr uint32_t kMsrPState0 = 0xC0010064;
constexpr uint32_t kMsrHwcr = 0xC0010015;

// The models of the parts the board takes, by the processor's SMU family:
// family 19h models 40h-4Fh, 60h-6Fh (the board's default part), 78h, the
// other 70h-7Fh models, and a family 19h part the board has no SMU table for.
extern const ProcessorModel kModel19h44;
extern const ProcessorModel kModel19h61;
extern const ProcessorModel kModel19h78;
extern const ProcessorModel kModel19h74;
extern const ProcessorModel kModel19h21;

// Fits the model: signature, topology (resizes the MSR files), P-state 0 and
// HWCR on every logical processor. The thread is put back on processor 0.
void FitProcessor(Cpu& cpu, const ProcessorModel& model);

}  // namespace sim
