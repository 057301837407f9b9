// Trapped mappings of memory-mapped registers. MapPhysToLin of an MMIO range
// hands out host pages that are never accessible in their own right: every
// load and store through them faults, the fault handler decodes the
// instruction (width, direction), reads the register from the device for a
// load, opens the pages and single-steps the instruction; the step's trap
// sends a store's bytes to the device and closes the pages again. So each
// access reaches the device model when the code makes it, in program order,
// at its width, a store of the value a register already holds included.
//
// The Windows VEKIO.dll does the same with a vectored exception handler
// (PAGE_NOACCESS, then the trap flag), so both builds see one behaviour.
#pragma once

#include <cstdint>

namespace sim::vekio::detail {

// What the trapped accesses go to: the in-process machine by default, the
// served board in client mode.
class RegisterBus {
 public:
  virtual ~RegisterBus() = default;
  virtual uint64_t Read(uint64_t pa, unsigned width) = 0;
  virtual void Write(uint64_t pa, uint64_t value, unsigned width) = 0;
};
// Null restores the in-process machine.
void SetRegisterBus(RegisterBus* bus);

// One trapped range of host pages standing for [pa, pa + length); the
// pointer for pa is Linear(). Movable, not copyable; releases its pages.
class TrappedRange {
 public:
  TrappedRange() = default;
  TrappedRange(uint64_t pa, uint32_t length);
  ~TrappedRange();
  TrappedRange(TrappedRange&& other) noexcept;
  TrappedRange& operator=(TrappedRange&& other) noexcept;
  TrappedRange(const TrappedRange&) = delete;
  TrappedRange& operator=(const TrappedRange&) = delete;

  uint8_t* Linear() const { return linear_; }
  bool Valid() const { return linear_ != nullptr; }

 private:
  void Release();
  uint8_t* linear_ = nullptr;
  int slot_ = -1;
};

}  // namespace sim::vekio::detail
