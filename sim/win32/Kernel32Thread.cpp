// The simulated process has one thread; its affinity picks the processor
// whose MSRs and CPUID the machine's CPU model answers with.
#include "os/include/WinApi.h"
#include "sim/machine/Machine.h"
#include "sim/vekio/Client.h"
#include "sim/win32/Win32State.h"

extern "C" {

BOARD_EXPORT HANDLE WINAPI GetCurrentThread(void) { return sim::win32::CurrentThreadPseudoHandle(); }

// Allowed: any mask naming at least one existing processor (bits beyond
// the last processor are ignored). The thread then runs on the lowest
// allowed processor. Returns the previous mask, 0 on failure (the affinity
// is then unchanged).
BOARD_EXPORT DWORD_PTR WINAPI SetThreadAffinityMask(HANDLE thread, DWORD_PTR mask) {
  sim::Machine* machine = sim::Machine::Current();
  const bool remote = sim::vekio::client::Active();
  if ((!machine && !remote) || thread != sim::win32::CurrentThreadPseudoHandle()) return 0;
  const uint64_t allowed = static_cast<uint64_t>(mask) & sim::win32::detail::AllProcessorsMask();
  if (allowed == 0) return 0;
  const uint64_t previous = sim::win32::ThreadAffinity();
  sim::win32::detail::Get().affinity = allowed;
  unsigned lowest = 0;
  while (!(allowed >> lowest & 1)) ++lowest;
  if (remote)
    sim::vekio::client::SetCurrentCpu(lowest);
  else
    machine->Processor().SetCurrent(lowest);
  return static_cast<DWORD_PTR>(previous);
}

}  // extern "C"
