// MSRs and CPUID of the processor the thread runs on (see
// SetThreadAffinityMask in sim/win32).
#include "os/include/Vekio.h"
#include "os/include/Cpuid.h"
#include "sim/machine/Machine.h"
#include "sim/vekio/Client.h"
#include "sim/vekio/VekioSim.h"

extern "C" {

BOARD_EXPORT BOOL WINAPI VEKIO_ReadMSR(DWORD index, QWORD* value) {
  if (sim::vekio::client::Active()) {
    uint64_t read = 0;
    // The answer lands in a local first, so a refused request leaves the caller's value as it was.
    if (!value || !sim::vekio::client::ReadMsr(index, &read)) return 0;
    *value = read;
    return 1;
  }
  sim::Machine* machine = sim::Machine::Current();
  if (!machine || !value) return 0;
  *value = machine->Processor().ReadMsr(index);
  return 1;
}

BOARD_EXPORT BOOL WINAPI VEKIO_WriteMSR(DWORD index, QWORD* value) {
  // The null test comes first in the expression, so *value is read only for a real pointer.
  if (sim::vekio::client::Active()) return value && sim::vekio::client::WriteMsr(index, *value);
  sim::Machine* machine = sim::Machine::Current();
  if (!machine || !value) return 0;
  // The in-process path reports success whenever there is a machine and a pointer; only the client
  // path passes on a refusal of the index.
  machine->Processor().WriteMsr(index, *value);
  return 1;
}

void SimCpuid(uint32_t leaf, uint32_t subleaf, uint32_t* regs4) {
  if (!regs4) return;
  if (sim::vekio::client::Active()) {
    // There is no status to return, so a failed request shows as zeros in all four registers.
    if (!sim::vekio::client::Cpuid(leaf, subleaf, regs4)) regs4[0] = regs4[1] = regs4[2] = regs4[3] = 0;
    return;
  }
  sim::Machine* machine = sim::Machine::Current();
  const sim::CpuidResult r = machine ? machine->Processor().Cpuid(leaf, subleaf) : sim::CpuidResult{};
  regs4[0] = r.eax;
  regs4[1] = r.ebx;
  regs4[2] = r.ecx;
  regs4[3] = r.edx;
}

}  // extern "C"
