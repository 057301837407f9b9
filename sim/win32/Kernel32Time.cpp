// Sleep and GetTickCount on the machine's virtual clock: no real waiting.
#include "os/include/WinApi.h"
#include "sim/machine/Machine.h"
#include "sim/win32/Win32State.h"

extern "C" {

BOARD_EXPORT void WINAPI Sleep(DWORD milliseconds) {
  sim::Machine* machine = sim::Machine::Current();
  if (!machine) return;
  machine->Clock().AdvanceMs(milliseconds);
  if (const auto& observer = sim::win32::detail::Get().sleep_observer) observer(milliseconds);
}

BOARD_EXPORT DWORD WINAPI GetTickCount(void) {
  sim::Machine* machine = sim::Machine::Current();
  if (!machine) return 0;
  auto& state = sim::win32::detail::Get();
  sim::VirtualClock& clock = machine->Clock();
  if (state.last_tick_read_ns && *state.last_tick_read_ns == clock.Nanoseconds())
    clock.Advance(sim::win32::kTickPollCostNs);
  state.last_tick_read_ns = clock.Nanoseconds();
  return static_cast<DWORD>(clock.Milliseconds());
}

}  // extern "C"
