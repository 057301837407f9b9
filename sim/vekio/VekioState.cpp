/*
 * Holds the one State that the VEKIO entry points change and the test-side functions here read or
 * adjust, so settings such as FailMappings act on the next call.
 */
#include "sim/vekio/VekioState.h"

namespace sim::vekio {

namespace detail {
State& Get() {
  static State state;
  return state;
}
}  // namespace detail

const Stats& Counters() { return detail::Get().stats; }
const std::vector<MapRecord>& MapLog() { return detail::Get().map_log; }

const std::vector<ProgressReport>& ProgressReports() { return detail::Get().progress; }
void SetProgressObserver(std::function<void(const ProgressReport&)> observer) {
  detail::Get().progress_observer = std::move(observer);
}

void FailMappings(uint64_t base, uint64_t length) { detail::Get().failing_ranges.emplace_back(base, length); }
void ClearMappingFailures() { detail::Get().failing_ranges.clear(); }
void SetAllocationFailure(bool fail) { detail::Get().fail_allocations = fail; }

// Replacing the State destroys the old mappings, which releases their trapped and flash pages.
// Handle numbers restart at 1, so a handle kept from before may match a new entry.
void Reset() { detail::Get() = detail::State(); }

}  // namespace sim::vekio
