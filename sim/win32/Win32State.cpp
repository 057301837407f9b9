#include "sim/win32/Win32State.h"

#include "sim/machine/Machine.h"
#include "sim/vekio/Client.h"

namespace sim::win32 {

namespace detail {

State& Get() {
  static State state;
  return state;
}

uint64_t AllProcessorsMask() {
  Machine* machine = Machine::Current();
  const unsigned count = sim::vekio::client::Active() ? sim::vekio::client::LogicalCount()
                         : machine                   ? machine->Processor().LogicalCount()
                                                     : 1;
  // Shifting a 64-bit value by 64 is undefined, hence the separate branch; 4 processors give 0xF.
  return count >= 64 ? ~0ull : (1ull << count) - 1;
}

}  // namespace detail

void Reset() { detail::Get() = detail::State(); }

void SetAcpiTables(const acpi::AcpiTables& tables) { detail::Get().acpi = tables; }
void ClearAcpiTables() { detail::Get().acpi.reset(); }
void SetFirmwareTableApiPresent(bool present) { detail::Get().firmware_table_api = present; }
void SetSleepObserver(std::function<void(uint32_t)> observer) { detail::Get().sleep_observer = std::move(observer); }

uint64_t ThreadAffinity() {
  const uint64_t mask = detail::Get().affinity;
  return mask ? mask : detail::AllProcessorsMask();
}

}  // namespace sim::win32
