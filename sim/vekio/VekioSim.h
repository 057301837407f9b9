// VEKIO (os/include/Vekio.h) on Linux builds, over
// sim::Machine::Current(). This header is the C++ side tests use to set
// VEKIO up and to check what the Windows code did with it.
//
// Physical memory seen through MapPhysToLin:
// - a range that lies entirely in RAM and does not touch SMRAM maps to the
//   machine's RAM bytes themselves (writes are seen at once by the machine,
//   and the machine's writes by the mapping);
// - a range that touches SMRAM or reserved memory is refused (null);
// - a range inside one flash window (0xFF000000, 0xFE000000, 0xFD00000000)
//   whose first byte is not a device register maps the flash part's pages
//   privately: reads show the flash as it is at that moment, a store (which
//   a ROM ignores) stays on the process's own copy of its page (the whole 0xFE000000 window spans the chipset block,
//   which it then shows as flash);
// - a range of which every byte is claimed by an MMIO device is a trapped
//   mapping (sim/vekio/MmioTrap.h): every load and store through it reaches
//   the device when it is made, in program order and at its width, a store
//   of the value the register already holds included; nothing is read at
//   map time or written at unmap time;
// - anything else (unclaimed addresses, RAM mixed with MMIO, length 0) is
//   refused.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sim::vekio {

struct Stats {
  unsigned maps_made = 0;         // successful MapPhysToLin calls
  unsigned maps_refused = 0;      // MapPhysToLin calls that returned null
  unsigned unmaps = 0;            // successful UnmapPhysicalMemory calls
  unsigned live_mappings = 0;     // mapped and not yet unmapped
  unsigned allocations_made = 0;  // successful AllocatePhysMemory calls
  unsigned live_allocations = 0;  // allocated and not yet freed
};
const Stats& Counters();

// One MapPhysToLin call, in call order.
struct MapRecord {
  uint64_t address;
  uint32_t length;
  bool mapped;
};
const std::vector<MapRecord>& MapLog();

// Every MapPhysToLin whose range overlaps [base, base + length) fails until
// cleared (several ranges may be set).
void FailMappings(uint64_t base, uint64_t length);
void ClearMappingFailures();
// While set, AllocatePhysMemory returns 0.
void SetAllocationFailure(bool fail);

// One SEG32_CALLBACK call: the caller's context and the record's fields.
struct ProgressReport {
  uint64_t context;
  uint32_t data_buffer, offset, count, checksum;
  uint8_t command;
};
const std::vector<ProgressReport>& ProgressReports();
// Called with every progress report as it arrives (boardsim draws its
// progress bar from it). Reset() removes it.
void SetProgressObserver(std::function<void(const ProgressReport&)> observer);

// Drops every mapping and allocation, clears the counters, the logs, the failure settings and
// the progress observer.
void Reset();

}  // namespace sim::vekio

// SimCpuid, the OS side's CPUID seam, is declared in os/include/Cpuid.h.
