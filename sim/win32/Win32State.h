// State shared by the kernel32 stand-ins (one simulated process, one thread).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "sim/acpi/AcpiTables.h"
#include "sim/win32/Win32Sim.h"

namespace sim::win32::detail {

struct State {
  DebugCapture debug;
  std::optional<acpi::AcpiTables> acpi;
  bool firmware_table_api = true;
  uint64_t affinity = 0;  // 0: never set, every processor allowed
  std::optional<uint64_t> last_tick_read_ns;
  std::function<void(uint32_t)> sleep_observer;
};

State& Get();

// Bit mask of the processors the current machine has (all ones on 64+).
uint64_t AllProcessorsMask();

}  // namespace sim::win32::detail
