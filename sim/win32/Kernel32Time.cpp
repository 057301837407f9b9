// Sleep and GetTickCount on the machine's virtual clock: no real waiting.
#include "os/include/WinApi.h"
#include "sim/machine/Machine.h"
#include "sim/vekio/Client.h"
#include "sim/win32/Win32State.h"

extern "C" {

BOARD_EXPORT void WINAPI Sleep(DWORD milliseconds) {
  sim::Machine* machine = sim::Machine::Current();
  uint64_t now = 0;
  // A client's copies go to the board before time passes, and come back
  // with what the board did meanwhile after it.
  if (sim::vekio::client::Active() && sim::vekio::client::Refresh())
    sim::vekio::client::Clock(milliseconds * 1000000ull, &now);
  else if (machine)
    machine->Clock().AdvanceMs(milliseconds);
  else
    return;
  if (const auto& observer = sim::win32::detail::Get().sleep_observer) observer(milliseconds);
  if (sim::vekio::client::Active()) sim::vekio::client::Refresh();
}

BOARD_EXPORT DWORD WINAPI GetTickCount(void) {
  auto& state = sim::win32::detail::Get();
  if (sim::vekio::client::Active()) {
    uint64_t now = 0;
    if (!sim::vekio::client::Clock(0, &now)) return 0;
    if (state.last_tick_read_ns && *state.last_tick_read_ns == now)
      sim::vekio::client::Clock(sim::win32::kTickPollCostNs, &now);
    state.last_tick_read_ns = now;
    return static_cast<DWORD>(now / 1000000u);
  }
  sim::Machine* machine = sim::Machine::Current();
  if (!machine) return 0;
  sim::VirtualClock& clock = machine->Clock();
  if (state.last_tick_read_ns && *state.last_tick_read_ns == clock.Nanoseconds())
    clock.Advance(sim::win32::kTickPollCostNs);
  state.last_tick_read_ns = clock.Nanoseconds();
  return static_cast<DWORD>(clock.Milliseconds());
}

}  // extern "C"
