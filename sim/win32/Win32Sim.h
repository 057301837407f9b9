// The kernel32 stand-ins of os/include/WinApi.h on Linux builds, over
// sim::Machine::Current(). This header is the C++ side a test or the board
// uses to set them up and to look at what the Windows code did.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/acpi/AcpiTables.h"

namespace sim::win32 {

// Everything back to defaults: no captured output, no ACPI tables,
// GetSystemFirmwareTable present, the thread allowed on every processor.
void Reset();

// Captured OutputDebugStringA text: one entry per call, and the whole text.
class DebugCapture {
 public:
  void Append(const char* text);
  void Clear();
  const std::string& Text() const { return text_; }
  const std::vector<std::string>& Calls() const { return calls_; }
  // The text split at line feeds, a carriage return before a line feed
  // dropped; an unterminated last line is included.
  std::vector<std::string> Lines() const;

 private:
  std::string text_;
  std::vector<std::string> calls_;
};
const DebugCapture& DebugOutput();
void ClearDebugOutput();

// The tables GetSystemFirmwareTable('ACPI', ...) serves; copied. Without
// tables every request answers 0 (not found).
void SetAcpiTables(const acpi::AcpiTables& tables);
void ClearAcpiTables();
// When false, GetProcAddress(kernel32, "GetSystemFirmwareTable") is null,
// as on systems without the call.
void SetFirmwareTableApiPresent(bool present);

// The affinity mask last set through SetThreadAffinityMask (all existing
// processors until then).
uint64_t ThreadAffinity();

// Called after every Sleep has moved the virtual clock on, with the
// milliseconds slept: a test lets the firmware side act while the Windows
// code waits. Reset() removes it.
void SetSleepObserver(std::function<void(uint32_t milliseconds)> observer);

// The pseudo handle GetCurrentThread returns.
inline void* CurrentThreadPseudoHandle() { return reinterpret_cast<void*>(static_cast<intptr_t>(-2)); }

// A GetTickCount call that finds the virtual clock where the previous call
// left it moves the clock on by this much first: a loop that polls
// GetTickCount without sleeping spends virtual time and reaches its
// timeout, as on real hardware where the loop body takes time.
constexpr uint64_t kTickPollCostNs = 1000000;  // 1 ms

}  // namespace sim::win32
