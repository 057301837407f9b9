// VEKIO (os/include/Vekio.h) on Linux builds, over
// sim::Machine::Current(). This header is the C++ side tests use to set
// VEKIO up and to check what the Windows code did with it.
//
// Physical memory seen through MapPhysToLin:
// - a range that lies entirely in RAM and does not touch SMRAM maps to the
//   machine's RAM bytes themselves (writes are seen at once by the machine,
//   and the machine's writes by the mapping);
// - a range that touches SMRAM is refused (null);
// - a range of which every byte is claimed by an MMIO device is a shadow
//   buffer: filled from the device at map time (byte reads, not entered in
//   the machine's I/O log, so device registers must read without side
//   effects) and written back at unmap time. Only bytes that differ from
//   the map-time contents are written, in address order, each naturally
//   aligned fully changed dword as one 32-bit write, each naturally aligned
//   fully changed word as one 16-bit write, every other changed byte as a
//   byte write. A store of the value a register already read back is
//   therefore not seen by the device;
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

// Drops every mapping (shadow contents are discarded, not written back)
// and allocation, clears the counters, the logs, the failure settings and
// the progress observer.
void Reset();

}  // namespace sim::vekio

// SimCpuid, the OS side's CPUID seam, is declared in os/include/Cpuid.h.
