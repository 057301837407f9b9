/*
 * Routes memory and port accesses on the simulated board to RAM, devices or flash. ReadPhys tries
 * RAM first, then the MMIO region mapped last, then the flash windows, and MemoryMap ranks them
 * the same way. Ports go through a table with one device pointer per port. A write to the SMI
 * command port runs the installed sink to its end before PortOut returns. Both the MMIO list and
 * the port table hold raw pointers, so a device must outlive its mapping; Add ties its lifetime to
 * the machine.
 */
#include "sim/machine/Machine.h"

#include "sim/machine/ChipsetDevices.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

// Not owned; the destructor of the machine it points to clears it.
Machine* g_current = nullptr;

}  // namespace

// Port 0xB2: a write raises a software SMI with the byte as command; 0xB3 is
// the SMI data port and keeps the last byte written.
class SmiCommandPort : public PortDevice {
 public:
  explicit SmiCommandPort(Machine& machine) : machine_(machine) {}
  uint32_t In(uint16_t port, unsigned) override { return port == layout::kSmiDataPort ? data_ : command_; }
  void Out(uint16_t port, uint32_t value, unsigned) override {
    if (port == layout::kSmiDataPort) {
      data_ = static_cast<uint8_t>(value);
      return;
    }
    // Stored before the SMI is raised, so a handler that reads the port back gets the current
    // command.
    command_ = static_cast<uint8_t>(value);
    machine_.RaiseSoftwareSmi(command_);
  }
  uint8_t data_ = 0;
  uint8_t command_ = 0;

 private:
  Machine& machine_;
};

// Port 0xCF9: bit 2 set requests a reset of the kind bits 1 and 3 select.
class ResetControlPort : public PortDevice {
 public:
  explicit ResetControlPort(Machine& machine) : machine_(machine) {}
  uint32_t In(uint16_t, unsigned) override { return value_; }
  void Out(uint16_t, uint32_t value, unsigned) override {
    value_ = static_cast<uint8_t>(value);
    // Nothing is reset here: the request is counted and passed to on_reset. A value of 0x06 does
    // this, while 0x02 is just kept for reading back.
    if (value_ & 0x04) {
      ++machine_.reset_count_;
      if (machine_.on_reset) machine_.on_reset(value_);
    }
  }

 private:
  Machine& machine_;
  uint8_t value_ = 0;
};

// cpu_ is given clock_, which is declared before it in the class and so is constructed first; keep
// that order.
Machine::Machine(const MachineConfig& config) : cpu_(clock_), ports_(0x10000, nullptr) {
  ram_size_ = config.ram_size;
  // One shared memory object: zeroed, pages cost nothing until touched, and
  // a served board's clients map the same bytes (RamFd()).
  ram_fd_ = memfd_create("board-ram", MFD_CLOEXEC);
  if (ram_fd_ < 0 || ftruncate(ram_fd_, static_cast<off_t>(ram_size_)) != 0)
    throw std::runtime_error("machine: cannot create the RAM object");
  void* ram = mmap(nullptr, ram_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, ram_fd_, 0);
  if (ram == MAP_FAILED) throw std::runtime_error("machine: cannot map RAM");
  ram_ = static_cast<uint8_t*>(ram);
  cpu_.SetLogicalCount(config.logical_processors);
  SetSmram(layout::kSmramBase, layout::kSmramSize);

  auto& smi = Add<SmiCommandPort>(*this);
  MapPorts(layout::kSmiCommandPort, 2, &smi);
  auto& reset = Add<ResetControlPort>(*this);
  MapPorts(layout::kResetControlPort, 1, &reset);
  // Built last, so the chipset receives a machine whose RAM, SMRAM range and port table are ready.
  chipset_ = std::make_unique<Chipset>(*this);
}

Machine::~Machine() {
  if (g_current == this) g_current = nullptr;
  // The devices and the chipset are members, destroyed after this body has run, so their
  // destructors must not touch RAM.
  munmap(ram_, ram_size_);
  close(ram_fd_);
}

Machine* Machine::Current() { return g_current; }
void Machine::SetCurrent(Machine* machine) { g_current = machine; }

// --- Physical memory --------------------------------------------------------

bool Machine::IsRam(uint64_t pa, uint64_t length) const {
  // The first test makes the subtraction valid and the second cannot overflow. A zero length is
  // accepted for an address inside RAM, but not at ram_size_ itself.
  return pa < ram_size_ && length <= ram_size_ - pa;
}

uint8_t* Machine::RamPointer(uint64_t pa, uint64_t length) { return IsRam(pa, length) ? ram_ + pa : nullptr; }

void Machine::SetSmram(uint64_t base, uint64_t size) {
  smram_base_ = base;
  smram_size_ = size;
}

bool Machine::TouchesReserved(uint64_t pa, uint64_t length) const {
  // An empty range is judged as the single byte at pa.
  if (length == 0) length = 1;
  const uint64_t end = pa + length;
  const uint64_t base = layout::kReservedMemoryBase, limit = base + layout::kReservedMemorySize;
  // With less RAM than this there is no reserved block to touch.
  if (base >= ram_size_) return false;
  // end < pa means the range wrapped past the top of the address space; it is reported as
  // touching, the cautious answer.
  return end < pa || (pa < limit && end > base);
}

const uint8_t* Machine::FlashWindowPointer(uint64_t pa, uint64_t length) const {
  // The length is checked against the window size first, so the subtraction after it cannot wrap.
  // A range running over the end of a window gets null, even if its first bytes are flash.
  for (const auto& window : flash::kWindows)
    if (pa >= window.base && length <= window.size && pa - window.base <= window.size - length)
      return flash_.Data() + window.first_offset + (pa - window.base);
  return nullptr;
}

// Cuts the address space at every interval's base and end. No interval starts or stops between two
// neighbouring edges, so testing the lower edge settles the whole slice. With nothing else mapped
// there, a 0x1000-byte device at 0xFF800000 gives flash from 0xFE000000, the device, then flash
// again from 0xFF801000.
std::vector<Machine::MemoryRange> Machine::MemoryMap() const {
  using layout::MemoryKind;
  // Kinds by precedence: the first interval holding an address decides.
  struct Interval {
    uint64_t base, end;
    MemoryKind kind;
  };
  std::vector<Interval> intervals;
  if (smram_size_) intervals.push_back({smram_base_, smram_base_ + smram_size_, MemoryKind::kSmram});
  if (layout::kReservedMemoryBase < ram_size_)
    intervals.push_back({layout::kReservedMemoryBase,
                         std::min(ram_size_, layout::kReservedMemoryBase + layout::kReservedMemorySize),
                         MemoryKind::kReserved});
  intervals.push_back({0, ram_size_, MemoryKind::kRam});
  // Newest first, matching FindMmio, so an overlay wins over the region below it here too.
  for (auto it = mmio_.rbegin(); it != mmio_.rend(); ++it)
    intervals.push_back({it->base, it->base + it->size, MemoryKind::kMmio});
  for (const auto& window : flash::kWindows)
    intervals.push_back({window.base, window.base + window.size, MemoryKind::kFlash});
  std::vector<uint64_t> edges;
  for (const auto& i : intervals) {
    edges.push_back(i.base);
    edges.push_back(i.end);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::vector<MemoryRange> map;
  for (size_t e = 0; e + 1 < edges.size(); ++e) {
    const uint64_t from = edges[e], to = edges[e + 1];
    MemoryKind kind = MemoryKind::kNone;
    for (const auto& i : intervals)
      if (from >= i.base && from < i.end) {
        kind = i.kind;
        break;
      }
    if (kind == MemoryKind::kNone) continue;
    // Touching slices of one kind are merged, which joins the two overlapping low flash windows
    // but also two adjacent devices; MmioRegionAt tells those apart.
    if (!map.empty() && map.back().kind == kind && map.back().base + map.back().size == from)
      map.back().size += to - from;
    else
      map.push_back({from, to - from, kind});
  }
  return map;
}

// Walks the sorted map while gap_base follows the end of the last entry passed, so an address
// between two entries gets the exact hole around it. The map is rebuilt on each call and so
// reflects the present mappings.
Machine::MemoryRange Machine::FindMemoryRange(uint64_t pa) const {
  uint64_t gap_base = 0;
  for (const auto& range : MemoryMap()) {
    if (pa < range.base) return {gap_base, range.base - gap_base, layout::MemoryKind::kNone};
    if (pa - range.base < range.size) return range;
    gap_base = range.base + range.size;
  }
  // Past the last entry the gap runs to the top of the address space; the unsigned subtraction
  // yields 2^64 - gap_base.
  return {gap_base, 0 - gap_base, layout::MemoryKind::kNone};
}

// A region mapped later overlays the ones before it (a device window inside
// the configuration space, for example).
const Machine::MmioRegion* Machine::FindMmio(uint64_t pa) const {
  for (auto it = mmio_.rbegin(); it != mmio_.rend(); ++it)
    if (pa >= it->base && pa - it->base < it->size) return &*it;
  return nullptr;
}

void Machine::MapMmio(uint64_t base, uint64_t size, MmioDevice* device) { mmio_.push_back({base, size, device}); }

void Machine::UnmapMmio(uint64_t base, MmioDevice* device) {
  // Both base and device must match, so another device mapped at the same base stays.
  std::erase_if(mmio_, [&](const MmioRegion& r) { return r.base == base && r.device == device; });
}

bool Machine::IsMmio(uint64_t pa) const { return FindMmio(pa) != nullptr; }

bool Machine::MmioRegionAt(uint64_t pa, uint64_t* base, uint64_t* size) const {
  const MmioRegion* region = FindMmio(pa);
  if (!region) return false;
  *base = region->base;
  *size = region->size;
  return true;
}

uint64_t Machine::MmioRead(uint64_t pa, unsigned size) {
  const MmioRegion* region = FindMmio(pa);
  // With no device at the address the bus reads as all ones, cut to the access size below: a
  // 2-byte read gives 0xFFFF.
  uint64_t value = ~0ull;
  if (region) value = region->device->Read(pa - region->base, size);
  // The test on size is needed because shifting a 64-bit value by 64 is undefined.
  if (size < 8) value &= (1ull << (size * 8)) - 1;
  Log(IoEvent::kMmioRead, size, pa, value);
  return value;
}

void Machine::MmioWrite(uint64_t pa, uint64_t value, unsigned size) {
  // Logged before the device acts, so whatever the write sets off comes later in the log.
  Log(IoEvent::kMmioWrite, size, pa, value);
  if (const MmioRegion* region = FindMmio(pa)) region->device->Write(pa - region->base, value, size);
}

void Machine::ReadPhys(uint64_t pa, void* dst, size_t length) {
  if (length == 0) return;  // nothing to copy (the buffer may be null)
  auto* out = static_cast<uint8_t*>(dst);
  if (IsRam(pa, length)) {
    std::memcpy(out, ram_ + pa, length);
    return;
  }
  if (const uint8_t* flash = FlashWindowPointer(pa, length)) {
    // The bulk copy is allowed only when no device region overlaps any part of the range, since
    // devices decode before flash.
    bool device = false;
    for (const auto& region : mmio_) device = device || (pa < region.base + region.size && region.base < pa + length);
    if (!device) {
      std::memcpy(out, flash, length);
      return;
    }
  }
  // Mixed ranges are resolved byte by byte, so one read may cross from RAM into a device or out of
  // a window. A device therefore sees single-byte reads here: four of them for one ReadPhys32.
  for (size_t i = 0; i < length; ++i) {
    const uint64_t a = pa + i;
    if (IsRam(a, 1))
      out[i] = ram_[a];
    else if (const MmioRegion* region = FindMmio(a))
      out[i] = static_cast<uint8_t>(region->device->Read(a - region->base, 1));
    else if (const uint8_t* flash = FlashWindowPointer(a, 1))
      out[i] = *flash;
    else
      out[i] = 0xFF;
  }
}

void Machine::WritePhys(uint64_t pa, const void* src, size_t length) {
  if (length == 0) return;
  const auto* in = static_cast<const uint8_t*>(src);
  if (IsRam(pa, length)) {
    std::memcpy(ram_ + pa, in, length);
    return;
  }
  // Same byte-wise routing as in ReadPhys; a write running past the end of RAM still stores the
  // bytes that fit.
  for (size_t i = 0; i < length; ++i) {
    const uint64_t a = pa + i;
    if (IsRam(a, 1))
      ram_[a] = in[i];
    else if (const MmioRegion* region = FindMmio(a))
      region->device->Write(a - region->base, in[i], 1);
  }
}

uint32_t Machine::ReadPhys32(uint64_t pa) {
  uint32_t value;
  ReadPhys(pa, &value, sizeof value);
  return value;
}

void Machine::WritePhys32(uint64_t pa, uint32_t value) { WritePhys(pa, &value, sizeof value); }

// --- Ports --------------------------------------------------------------------

void Machine::MapPorts(uint16_t first, uint16_t count, PortDevice* device) {
  // The counter is wider than a port number so that it can pass 0xFFFF and end the loop. First
  // 0xFFFE with count 4 maps just 0xFFFE and 0xFFFF.
  for (uint32_t port = first; port < static_cast<uint32_t>(first) + count && port < 0x10000; ++port)
    ports_[port] = device;
}

void Machine::UnmapPorts(uint16_t first, uint16_t count, PortDevice* device) {
  // Ports that another device has taken over since are left alone.
  for (uint32_t port = first; port < static_cast<uint32_t>(first) + count && port < 0x10000; ++port)
    if (ports_[port] == device) ports_[port] = nullptr;
}

uint32_t Machine::PortIn(uint16_t port, unsigned size) {
  uint32_t value = 0xFFFFFFFFu;
  if (PortDevice* device = ports_[port]) value = device->In(port, size);
  // A 4-byte access skips the mask, because shifting a 32-bit value by 32 is undefined.
  if (size < 4) value &= (1u << (size * 8)) - 1;
  Log(IoEvent::kPortIn, size, port, value);
  return value;
}

void Machine::PortOut(uint16_t port, uint32_t value, unsigned size) {
  if (size < 4) value &= (1u << (size * 8)) - 1;
  // Logged ahead of the device call, so a write to the SMI command port appears before the SMI
  // event and before all that the handler does.
  Log(IoEvent::kPortOut, size, port, value);
  if (PortDevice* device = ports_[port]) device->Out(port, value, size);
  // Runs for unclaimed ports too, and after any SMI the write raised has been handled.
  if (port_write_observer) port_write_observer(port, value, size);
}

// --- SMI --------------------------------------------------------------------------

void Machine::RaiseSoftwareSmi(uint8_t command) {
  // Logged first, so an SMI that is then dropped still shows up. The sink is tested before
  // EnterSmm() is called, because EnterSmm() sets the flag and the early return would leave it
  // set.
  Log(IoEvent::kSoftwareSmi, 1, command, command);
  // No nested SMIs: a write from inside SMM is dropped. Nothing escapes
  // across this frame (the SMM core lands a halted module inside the sink).
  if (!smi_sink_ || !EnterSmm()) return;
  smi_sink_(command);
  LeaveSmm();
}

// --- Observation ----------------------------------------------------------------

void Machine::Log(IoEvent::Kind kind, unsigned size, uint64_t address, uint64_t value) {
  // Stamped with virtual time, so events can share a time; their position in the log gives the
  // order. The log grows until ClearIoLog().
  io_log_.push_back({kind, size, address, value, clock_.Nanoseconds()});
}

// Returns copies, which stay valid when the log grows or is cleared. The address must match
// exactly: an access one byte into a register is not found under the register's own address.
std::vector<IoEvent> Machine::Events(IoEvent::Kind kind, uint64_t address) const {
  std::vector<IoEvent> out;
  for (const auto& event : io_log_)
    if (event.kind == kind && event.address == address) out.push_back(event);
  return out;
}

}  // namespace sim
