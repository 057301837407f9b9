// MSRs and CPUID of the processor the thread runs on (see
// SetThreadAffinityMask in sim/win32).
#include "os/include/Vekio.h"
#include "os/include/Cpuid.h"
#include "sim/machine/Machine.h"
#include "sim/vekio/VekioSim.h"

extern "C" {

BOARD_EXPORT BOOL WINAPI VEKIO_ReadMSR(DWORD index, QWORD* value) {
  sim::Machine* machine = sim::Machine::Current();
  if (!machine || !value) return 0;
  *value = machine->Processor().ReadMsr(index);
  return 1;
}

BOARD_EXPORT BOOL WINAPI VEKIO_WriteMSR(DWORD index, QWORD* value) {
  sim::Machine* machine = sim::Machine::Current();
  if (!machine || !value) return 0;
  machine->Processor().WriteMsr(index, *value);
  return 1;
}

void SimCpuid(uint32_t leaf, uint32_t subleaf, uint32_t* regs4) {
  sim::Machine* machine = sim::Machine::Current();
  if (!regs4) return;
  const sim::CpuidResult r = machine ? machine->Processor().Cpuid(leaf, subleaf) : sim::CpuidResult{};
  regs4[0] = r.eax;
  regs4[1] = r.ebx;
  regs4[2] = r.ecx;
  regs4[3] = r.edx;
}

}  // extern "C"
