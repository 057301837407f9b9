// The simulated board's machine: physical address space (RAM + MMIO), the
// I/O port bus, a CPU model (CPUID, per-core MSRs, TSC), one virtual clock,
// and the I/O log that tests assert on.
//
// Both halves of the system run against one Machine: the OS side through
// sim/vekio and sim/win32, the SMM side through sim/smm and the firmware
// runtime's hardware primitives. Nothing here waits for real time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "sim/machine/FlashPart.h"
#include "sim/machine/MemoryMap.h"
#include "sim/machine/VirtualClock.h"

namespace sim {

struct Chipset;  // sim/machine/ChipsetDevices.h

// ---------------------------------------------------------------------------
// Devices. A device is given the offset (MMIO) or the port it was reached at.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  // size is 1, 2 or 4 bytes.
  virtual uint32_t In(uint16_t port, unsigned size) = 0;
  virtual void Out(uint16_t port, uint32_t value, unsigned size) = 0;
};

class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  // offset is relative to the region base; size is 1, 2, 4 or 8 bytes.
  virtual uint64_t Read(uint64_t offset, unsigned size) = 0;
  virtual void Write(uint64_t offset, uint64_t value, unsigned size) = 0;
};

// ---------------------------------------------------------------------------
// What tests see of the hardware: every port access and MMIO write, in order.
struct IoEvent {
  enum Kind : uint8_t { kPortIn, kPortOut, kMmioRead, kMmioWrite, kSoftwareSmi };
  Kind kind;
  unsigned size;
  uint64_t address;  // port number or physical address; SMI: command byte
  uint64_t value;
  uint64_t time_ns;
};

// General registers loaded by the OS side around a software SMI
// (SetPortValReg block order: EAX, EBX, ECX, EDX, ESI, EDI, EBP).
struct SmiRegisters {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, ebp = 0;
};

struct CpuidResult {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// ---------------------------------------------------------------------------
// CPU model: CPUID answers, one MSR file per logical processor, a TSC that
// runs at TscHz on the virtual clock, and the processor the OS thread runs on
// (chosen by SetThreadAffinityMask in sim/win32).
class Cpu {
 public:
  explicit Cpu(VirtualClock& clock);

  unsigned LogicalCount() const { return static_cast<unsigned>(msrs_.size()); }
  void SetLogicalCount(unsigned count);
  unsigned Current() const { return current_; }
  void SetCurrent(unsigned index);

  void SetCpuid(uint32_t leaf, uint32_t subleaf, CpuidResult value);
  CpuidResult Cpuid(uint32_t leaf, uint32_t subleaf) const;

  // MSRs of the current processor (or of an explicit one).
  uint64_t ReadMsr(uint32_t index) const { return ReadMsrOn(current_, index); }
  void WriteMsr(uint32_t index, uint64_t value) { WriteMsrOn(current_, index, value); }
  uint64_t ReadMsrOn(unsigned cpu, uint32_t index) const;
  void WriteMsrOn(unsigned cpu, uint32_t index, uint64_t value);
  void SetMsrAll(uint32_t index, uint64_t value);

  uint64_t TscHz() const { return tsc_hz_; }
  void SetTscHz(uint64_t hz) { tsc_hz_ = hz; }
  uint64_t ReadTsc() const;
  // PAUSE in a spin loop: time moves on so that TSC-based waits end.
  void Pause() { clock_.Advance(kPauseNs); }

  // Registers of the processor at the moment of the last software SMI.
  SmiRegisters& Registers() { return regs_; }

  static constexpr uint64_t kPauseNs = 1000;

 private:
  VirtualClock& clock_;
  std::map<std::pair<uint32_t, uint32_t>, CpuidResult> cpuid_;
  std::vector<std::map<uint32_t, uint64_t>> msrs_;
  unsigned current_ = 0;
  uint64_t tsc_hz_ = 3600000000ull;
  SmiRegisters regs_;
};

struct MachineConfig {
  uint64_t ram_size = layout::kRamSize;
  unsigned logical_processors = 16;
};

// ---------------------------------------------------------------------------
class Machine {
 public:
  explicit Machine(const MachineConfig& config = MachineConfig());
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The machine the global C entry points (VEKIO, kernel32 stand-ins, the
  // firmware runtime's primitives) act on. Set by the board; one at a time.
  static Machine* Current();
  static void SetCurrent(Machine* machine);

  VirtualClock& Clock() { return clock_; }
  Cpu& Processor() { return cpu_; }
  // CMOS, ACPI PM, PCI ECAM and the chipset ACPI MMIO block; every machine has them.
  Chipset& Chip() { return *chipset_; }

  // --- Physical memory ----------------------------------------------------
  uint64_t RamSize() const { return ram_size_; }
  bool IsRam(uint64_t pa, uint64_t length) const;
  // Host pointer to RAM at pa, or null when [pa, pa+length) is not all RAM.
  uint8_t* RamPointer(uint64_t pa, uint64_t length = 1);
  uint8_t* RamBase() { return ram_; }
  // The shared memory object RAM lives in (offset = physical address);
  // boardsim serve hands it to clients that map RAM themselves.
  int RamFd() const { return ram_fd_; }

  // SMRAM: a RAM range the OS side cannot map. Whether a range may be used
  // is answered by sim/machine/PhysRange.h alone.
  uint64_t SmramBase() const { return smram_base_; }
  uint64_t SmramSize() const { return smram_size_; }
  void SetSmram(uint64_t base, uint64_t size);

  // Reserved memory (layout::kReservedMemoryBase): RAM the OS side cannot map.
  bool TouchesReserved(uint64_t pa, uint64_t length) const;

  // One entry of the physical memory map: non-overlapping, in address
  // order; a device region inside a flash window splits the window.
  struct MemoryRange {
    uint64_t base, size;
    layout::MemoryKind kind;
  };
  std::vector<MemoryRange> MemoryMap() const;
  // The entry holding pa; kind kNone (base/size of the gap) when nothing decodes there.
  MemoryRange FindMemoryRange(uint64_t pa) const;

  // --- Flash --------------------------------------------------------------
  FlashPart& Flash() { return flash_; }
  // Read-only host pointer to the live flash bytes behind
  // [pa, pa + length) when the whole range lies in one flash window, else null.
  const uint8_t* FlashWindowPointer(uint64_t pa, uint64_t length) const;

  // Byte-exact access to the whole address space (RAM, MMIO, flash) for tests,
  // devices and the simulated firmware pieces. Reads of unclaimed addresses
  // give 0xFF bytes; writes to them and to flash windows are dropped.
  // Device regions decode before flash windows.
  void ReadPhys(uint64_t pa, void* dst, size_t length);
  void WritePhys(uint64_t pa, const void* src, size_t length);
  uint32_t ReadPhys32(uint64_t pa);
  void WritePhys32(uint64_t pa, uint32_t value);

  void MapMmio(uint64_t base, uint64_t size, MmioDevice* device);
  // Removes the region of `device` at `base` (a BAR that moves).
  void UnmapMmio(uint64_t base, MmioDevice* device);
  bool IsMmio(uint64_t pa) const;
  // The MMIO region holding pa (false when none does).
  bool MmioRegionAt(uint64_t pa, uint64_t* base, uint64_t* size) const;
  uint64_t MmioRead(uint64_t pa, unsigned size);
  void MmioWrite(uint64_t pa, uint64_t value, unsigned size);

  // --- Port bus -------------------------------------------------------------
  void MapPorts(uint16_t first, uint16_t count, PortDevice* device);
  // Frees the ports of [first, first + count) that `device` holds.
  void UnmapPorts(uint16_t first, uint16_t count, PortDevice* device);
  uint32_t PortIn(uint16_t port, unsigned size);
  void PortOut(uint16_t port, uint32_t value, unsigned size);

  // --- Software SMI ---------------------------------------------------------
  // A write to the SMI command port (0xB2) calls this with the command byte;
  // the registers are in Processor().Registers(). sim/smm installs the sink.
  // A write while the processor is in SMM is dropped (no nested SMIs).
  using SmiSink = std::function<void(uint8_t command)>;
  void SetSmiSink(SmiSink sink) { smi_sink_ = std::move(sink); }
  // The one "in SMM" flag of the board. A software SMI sets it around the
  // sink; the SMM core's other SMI sources enter and leave through these
  // (EnterSmm is false when the processor is in SMM already).
  bool InSmm() const { return in_smm_; }
  bool EnterSmm() {
    if (in_smm_) return false;
    in_smm_ = true;
    return true;
  }
  void LeaveSmm() { in_smm_ = false; }

  // --- Reset ----------------------------------------------------------------
  // Called when the reset control register (0xCF9) is written with a reset
  // request; the default records it only.
  std::function<void(uint8_t value)> on_reset;
  unsigned ResetCount() const { return reset_count_; }

  // --- Observation ----------------------------------------------------------
  const std::vector<IoEvent>& IoLog() const { return io_log_; }
  void ClearIoLog() { io_log_.clear(); }
  // Events matching a port (or MMIO address) and kind.
  std::vector<IoEvent> Events(IoEvent::Kind kind, uint64_t address) const;
  // Called after every port write (tests use it to stop an endless loop).
  std::function<void(uint16_t port, uint32_t value, unsigned size)> port_write_observer;

  // Owns devices whose lifetime is the machine's.
  template <typename T, typename... Args>
  T& Add(Args&&... args) {
    auto owned = std::make_shared<T>(std::forward<Args>(args)...);
    owned_.push_back(owned);
    return *owned;
  }

 private:
  struct MmioRegion {
    uint64_t base, size;
    MmioDevice* device;
  };
  const MmioRegion* FindMmio(uint64_t pa) const;
  void Log(IoEvent::Kind kind, unsigned size, uint64_t address, uint64_t value);
  void RaiseSoftwareSmi(uint8_t command);
  friend class SmiCommandPort;
  friend class ResetControlPort;

  VirtualClock clock_;
  Cpu cpu_;
  FlashPart flash_;
  uint8_t* ram_ = nullptr;
  uint64_t ram_size_ = 0;
  int ram_fd_ = -1;
  uint64_t smram_base_ = 0, smram_size_ = 0;
  std::vector<MmioRegion> mmio_;
  std::vector<PortDevice*> ports_;  // 65536 entries, null = unclaimed
  std::vector<IoEvent> io_log_;
  SmiSink smi_sink_;
  bool in_smm_ = false;
  unsigned reset_count_ = 0;
  std::vector<std::shared_ptr<void>> owned_;  // devices added with Add<T>()
  std::unique_ptr<Chipset> chipset_;
};

}  // namespace sim
