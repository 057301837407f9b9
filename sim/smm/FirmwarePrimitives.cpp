// The board primitives under the firmware runtime (HardwarePrimitives.h),
// exported from libsim_board.so. They act on the current SMM core's machine
// (or the board's current machine when no core exists), so a module reaches
// exactly the hardware the test or tool set up.
#include "firmware/runtime/HardwarePrimitives.h"

#include "sim/smm/SmmCore.h"

namespace {

constexpr uint32_t kDebugAgentLeaf = 0xBACCD00B;

// Every primitive starts here: while a stopped processor unwinds, firmware
// code that still runs is taken back at its next hardware access.
sim::Machine& CurrentMachine() {
  if (auto* core = sim::smm::SmmCore::Current()) {
    core->FirmwareAccess();
    return core->machine();
  }
  return *sim::Machine::Current();
}

}  // namespace

extern "C" {

uint32_t SimFwIoRead(uint16_t port, unsigned size) { return CurrentMachine().PortIn(port, size); }

// The core watches firmware's port writes for the halt display and reset
// requests; it may take the processor back here (nothing in this frame
// needs unwinding).
void SimFwIoWrite(uint16_t port, uint32_t value, unsigned size) {
  CurrentMachine().PortOut(port, value, size);
  if (auto* core = sim::smm::SmmCore::Current()) core->FirmwarePortWrite(port, size < 4 ? value & ((1u << (size * 8)) - 1) : value);
}

// RAM reads and writes are plain memory accesses; only device windows are
// I/O events in the machine's log.
uint64_t SimFwMmioRead(uint64_t address, unsigned size) {
  sim::Machine& machine = CurrentMachine();
  if (machine.IsMmio(address)) return machine.MmioRead(address, size);
  uint64_t value = 0;
  machine.ReadPhys(address, &value, size);
  return value;
}

void SimFwMmioWrite(uint64_t address, uint64_t value, unsigned size) {
  sim::Machine& machine = CurrentMachine();
  if (machine.IsMmio(address))
    machine.MmioWrite(address, value, size);
  else
    machine.WritePhys(address, &value, size);
}

void SimFwCpuid(uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx, uint32_t* esi) {
  auto* core = sim::smm::SmmCore::Current();
  if (*eax == kDebugAgentLeaf) {
    // Only a debug agent answers this leaf: it sets SI; the other registers
    // are left as they were. Without one, a halted module stays halted.
    CurrentMachine();
    if (core && core->DebugAgentQuery()) *esi = 1;
    return;
  }
  const sim::CpuidResult r = CurrentMachine().Processor().Cpuid(*eax, *ecx);
  *eax = r.eax;
  *ebx = r.ebx;
  *ecx = r.ecx;
  *edx = r.edx;
}

uint64_t SimFwReadMsr(uint32_t index) { return CurrentMachine().Processor().ReadMsr(index); }
void SimFwWriteMsr(uint32_t index, uint64_t value) { CurrentMachine().Processor().WriteMsr(index, value); }
uint64_t SimFwReadTsc(void) { return CurrentMachine().Processor().ReadTsc(); }
void SimFwPause(void) { CurrentMachine().Processor().Pause(); }

void SimFwWaitForTsc(uint64_t target) {
  sim::Machine& machine = CurrentMachine();
  const uint64_t hz = machine.Processor().TscHz();
  if (hz == 0 || machine.Processor().ReadTsc() >= target) return;
  // The first nanosecond at which the TSC reads target or more.
  const unsigned __int128 ns = (static_cast<unsigned __int128>(target) * 1000000000u + hz - 1) / hz;
  const uint64_t now = machine.Clock().Nanoseconds();
  if (ns > now) machine.Clock().Advance(static_cast<uint64_t>(ns) - now);
}

uint64_t SimFwReadCr4(void) {
  auto* core = sim::smm::SmmCore::Current();
  return core ? core->cr4 : 0;
}

void SimFwWbinvd(void) {}

uint8_t* SimFwPhysicalBase(void) { return CurrentMachine().RamBase(); }

}  // extern "C"
