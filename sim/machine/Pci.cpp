/*
 * Models PCI configuration space from register bytes up to device placement. An access through
 * ECAM or the port pair is resolved to a function by walking the bridges' bus numbers, then goes
 * to a register hook or to the stored bytes under their write masks. Function::ConfigWrite ends by
 * recomputing BAR placement over the whole tree, so the machine's MMIO and port mappings follow
 * the registers. Setup calls such as SetRaw and SetMemoryBar place nothing themselves; attaching
 * the function to a bus or a later configuration write does.
 */
#include "sim/machine/Pci.h"

#include <cstring>

namespace sim::pci {

namespace {

// Device 2, function 1 gives 0x11. Map order is therefore by device, then function, which is the
// order FindIn and PlaceBars visit slots.
uint8_t SlotKey(uint8_t device, uint8_t function) { return static_cast<uint8_t>(((device & 0x1F) << 3) | (function & 7)); }

constexpr uint32_t SizeMask(unsigned size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (size * 8)) - 1; }

}  // namespace

// --- Function -------------------------------------------------------------------

Function::Function(uint16_t vendor, uint16_t device, uint32_t class_code, uint8_t revision) {
  SetRaw(kVendorId, vendor, 2);
  SetRaw(kDeviceId, device, 2);
  SetRaw(kRevision, revision, 1);
  SetRaw(kClassCode, class_code & 0xFFFFFF, 3);
  SetWritable(kCommand, 2, 0x0547);   // I/O, memory, bus master, parity, SERR, interrupt disable
  SetWriteOneToClear(kStatus, 2, 0xF900);
  SetWritable(0x0C, 1, 0xFF);         // cache line size
  SetWritable(0x0D, 1, 0xFF);         // latency timer
  SetWritable(kInterruptLine, 1, 0xFF);
}

uint32_t Function::Raw(uint16_t offset, unsigned size) const {
  uint32_t value = 0;
  // Assembles little-endian; bytes past the 4 KiB end are left out and read as zero. size must not
  // exceed 4, or the shift becomes undefined.
  for (unsigned i = 0; i < size && offset + i < 4096; ++i) value |= uint32_t{bytes_[offset + i]} << (8 * i);
  return value;
}

void Function::SetRaw(uint16_t offset, uint32_t value, unsigned size) {
  for (unsigned i = 0; i < size && offset + i < 4096; ++i) bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void Function::SetWritable(uint16_t offset, unsigned size, uint32_t mask) {
  for (unsigned i = 0; i < size && offset + i < 4096; ++i) writable_[offset + i] = static_cast<uint8_t>(mask >> (8 * i));
}

void Function::SetWriteOneToClear(uint16_t offset, unsigned size, uint32_t mask) {
  for (unsigned i = 0; i < size && offset + i < 4096; ++i) w1c_[offset + i] = static_cast<uint8_t>(mask >> (8 * i));
}

void Function::SetMemoryBar(unsigned index, uint64_t size, MmioDevice* device, bool is_64bit, bool prefetchable) {
  // Bad arguments leave the BAR unchanged. A 64-bit BAR cannot start at index 5, as its upper half
  // needs the next register.
  if (index > 5 || (is_64bit && index > 4) || size < 16 || (size & (size - 1)) != 0) return;
  const uint16_t reg = kBar0 + 4 * index;
  bars_[index] = {is_64bit ? Bar::kMemory64 : Bar::kMemory32, size, device, nullptr, 0};
  const uint32_t type = (is_64bit ? 0x4u : 0u) | (prefetchable ? 0x8u : 0u);
  SetRaw(reg, type, 4);
  // The writable bits are what make sizing work: for size 0x1000, writing all ones reads back
  // 0xFFFFF000 plus the type bits, which stay read-only.
  SetWritable(reg, 4, static_cast<uint32_t>(~(size - 1)) & 0xFFFFFFF0u);
  if (is_64bit) {
    bars_[index + 1] = {Bar::kMemory64High, 0, nullptr, nullptr, 0};
    SetRaw(reg + 4, 0, 4);
    // For 8 GiB the low register has no writable bits and this mask is 0xFFFFFFFE; up to 4 GiB it
    // is all ones.
    SetWritable(reg + 4, 4, static_cast<uint32_t>(~(size - 1) >> 32));
  }
}

void Function::SetIoBar(unsigned index, uint32_t size, PortDevice* device) {
  if (index > 5 || size < 4 || (size & (size - 1)) != 0 || size > 256) return;
  const uint16_t reg = kBar0 + 4 * index;
  bars_[index] = {Bar::kIo, size, nullptr, device, 0};
  SetRaw(reg, 0x1, 4);
  SetWritable(reg, 4, ~(size - 1) & 0xFFFCu);
}

// Reports what the registers hold even while decoding is off, unlike BarDecodes. The upper half of
// a 64-bit BAR gives 0, since its address belongs to the lower index.
uint64_t Function::BarAddress(unsigned index) const {
  if (index > 5) return 0;
  const Bar& bar = bars_[index];
  const uint16_t reg = kBar0 + 4 * index;
  switch (bar.kind) {
    case Bar::kMemory32: return Raw(reg, 4) & 0xFFFFFFF0u;
    case Bar::kMemory64: return (uint64_t{Raw(reg + 4, 4)} << 32) | (Raw(reg, 4) & 0xFFFFFFF0u);
    case Bar::kIo: return Raw(reg, 4) & 0xFFFCu;
    default: return 0;
  }
}

bool Function::BarDecodes(unsigned index, uint64_t* address) const {
  if (index > 5 || bars_[index].placed == 0) return false;
  if (address) *address = bars_[index].placed;
  return true;
}

void Function::AttachRegisters(uint16_t offset, uint16_t length, MmioDevice* hook) {
  hooks_.push_back({offset, length, hook});
}

const Function::Hook* Function::FindHook(uint16_t offset) const {
  for (const auto& hook : hooks_)
    if (offset >= hook.offset && offset - hook.offset < hook.length) return &hook;
  return nullptr;
}

uint32_t Function::ConfigRead(uint16_t offset, unsigned size) {
  if (offset >= 4096 || size == 0 || size > 4 || offset + size > 4096) return SizeMask(size);
  if (const Hook* hook = FindHook(offset))
    return static_cast<uint32_t>(hook->device->Read(offset - hook->offset, size)) & SizeMask(size);
  return Raw(offset, size);
}

void Function::WriteByte(uint16_t offset, uint8_t value) {
  uint8_t& cell = bytes_[offset];
  cell = static_cast<uint8_t>((cell & ~writable_[offset]) | (value & writable_[offset]));
  // Runs on the result of the masked write: status high byte 0x09 written with 0x08 under clear
  // mask 0xF9 becomes 0x01.
  cell = static_cast<uint8_t>(cell & ~(value & w1c_[offset]));
}

void Function::ConfigWrite(uint16_t offset, uint32_t value, unsigned size) {
  if (offset >= 4096 || size == 0 || size > 4 || offset + size > 4096) return;
  if (const Hook* hook = FindHook(offset)) {
    // The hook takes the whole write, so the stored bytes and their masks are not touched here.
    hook->device->Write(offset - hook->offset, value & SizeMask(size), size);
  } else {
    for (unsigned i = 0; i < size; ++i) WriteByte(offset + i, static_cast<uint8_t>(value >> (8 * i)));
  }
  // Comes before placement so that BAR or command changes a model makes in AfterWrite are picked
  // up by the same PlaceBars pass.
  AfterWrite(offset, size);
  if (bus_) bus_->PlaceBars();
}

// --- Bridge ---------------------------------------------------------------------------

Bridge::Bridge(uint16_t vendor, uint16_t device) : Function(vendor, device, 0x060400) {
  // IsBridge reads this byte, and the bus code casts to Bridge on its word, so only Bridge objects
  // may carry header type 1.
  Byte(kHeaderType) = 0x01;
  SetWritable(kPrimaryBus, 3, 0xFFFFFF);  // primary, secondary, subordinate
  SetWritable(0x1B, 1, 0xFF);             // secondary latency timer
  SetWritable(kIoBase, 2, 0xF0F0);        // I/O base/limit bits 15:12
  SetWritable(kMemoryBase, 4, 0xFFF0FFF0);  // memory base/limit bits 31:20
  SetWritable(0x24, 4, 0xFFF0FFF0);       // prefetchable memory base/limit
  SetWritable(0x3E, 2, 0x0FFF);           // bridge control
  SetWriteOneToClear(0x1E, 2, 0xF900);    // secondary status
}

// Keeps a pointer, not a copy, so child must stay alive while attached. If the bridge has no bus
// yet, AdoptTree reaches the child when the bridge itself is attached.
void Bridge::Attach(uint8_t device, uint8_t function, Function& child) {
  children_[SlotKey(device, function)] = &child;
  if (bus_) bus_->Adopt(child);
}

bool Bridge::ForwardsMemory(uint64_t base, uint64_t size) const {
  if ((Command() & kCommandMemory) == 0) return false;
  const uint64_t window_base = uint64_t{Raw(kMemoryBase, 2) & 0xFFF0u} << 16;
  // The limit names the last 1 MiB block, hence the addition: base 0xC000 and limit 0xC010 forward
  // 0xC0000000 up to but not including 0xC0200000. A base above the limit closes the window.
  const uint64_t window_end = (uint64_t{Raw(kMemoryLimit, 2) & 0xFFF0u} << 16) + 0x100000;  // exclusive
  return window_base < window_end && base >= window_base && base + size <= window_end;
}

bool Bridge::ForwardsIo(uint64_t base, uint64_t size) const {
  if ((Command() & kCommandIo) == 0) return false;
  const uint64_t window_base = uint64_t{Raw(kIoBase, 1) & 0xF0u} << 8;
  // Same scheme in 4 KiB blocks: base 0x10 and limit 0x20 forward ports 0x1000-0x2FFF.
  const uint64_t window_end = (uint64_t{Raw(kIoLimit, 1) & 0xF0u} << 8) + 0x1000;
  return window_base < window_end && base >= window_base && base + size <= window_end;
}

// --- Bus ------------------------------------------------------------------------------------

Bus::Bus(Machine& machine) : machine_(machine) {
  host_bridge_ = &AddFunction(0, 0, kHostBridgeVendor, kHostBridgeDevice, 0x060000);
}

void Bus::Attach(uint8_t device, uint8_t function, Function& fn) {
  bus0_[SlotKey(device, function)] = &fn;
  Adopt(fn);
}

void Bus::Adopt(Function& fn) {
  AdoptTree(fn);
  PlaceBars();
}

void Bus::AdoptTree(Function& fn) {
  fn.bus_ = this;
  if (fn.IsBridge())
    for (auto& [slot, child] : static_cast<Bridge&>(fn).children_) AdoptTree(*child);
}

Function& Bus::AddFunction(uint8_t device, uint8_t function, uint16_t vendor, uint16_t device_id, uint32_t class_code) {
  Function& fn = machine_.Add<Function>(vendor, device_id, class_code);
  Attach(device, function, fn);
  return fn;
}

Function& Bus::FunctionAt(uint8_t device, uint8_t function) {
  if (Function* fn = Find(0, device, function)) return *fn;
  Function& fn = AddFunction(device, function, 0, 0, 0);
  fn.SetWritable(0x40, 4, 0xFFFFFFFF);
  for (uint16_t offset = 0x44; offset < 0x1000; offset += 4) fn.SetWritable(offset, 4, 0xFFFFFFFF);
  return fn;
}

namespace {

Function* FindIn(const std::map<uint8_t, Function*>& slots, uint8_t bus, uint8_t this_bus, uint8_t device,
                 uint8_t function) {
  if (bus == this_bus) {
    auto it = slots.find(SlotKey(device, function));
    return it == slots.end() ? nullptr : it->second;
  }
  for (const auto& [slot, fn] : slots) {
    if (!fn->IsBridge()) continue;
    const auto* bridge = static_cast<const Bridge*>(fn);
    const uint8_t secondary = bridge->SecondaryBus(), subordinate = bridge->SubordinateBus();
    // Skips bridges whose bus numbers are not set up. Requiring secondary to exceed this_bus makes
    // bus numbers rise at each level, which keeps the recursion finite.
    if (secondary == 0 || secondary <= this_bus || bus < secondary || bus > subordinate) continue;
    // The first bridge whose range holds the bus decides the result; later slots are not tried
    // even if nothing is found behind it.
    return FindIn(bridge->Children(), bus, secondary, device, function);
  }
  return nullptr;
}

}  // namespace

Function* Bus::Find(uint8_t bus, uint8_t device, uint8_t function) const {
  return FindIn(bus0_, bus, 0, device, function);
}

uint32_t Bus::ConfigRead(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned size) {
  Function* fn = Find(bus, device, function);
  return fn ? fn->ConfigRead(offset, size) : SizeMask(size);
}

void Bus::ConfigWrite(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, uint32_t value,
                      unsigned size) {
  if (Function* fn = Find(bus, device, function)) fn->ConfigWrite(offset, value, size);
}

void Bus::PlaceBars() {
  for (auto& [slot, fn] : bus0_) PlaceBars(*fn, {});
}

void Bus::PlaceBars(Function& fn, const std::vector<const Bridge*>& above) {
  for (unsigned i = 0; i < 6; ++i) {
    Function::Bar& bar = fn.bars_[i];
    if (bar.kind == Function::Bar::kNone || bar.kind == Function::Bar::kMemory64High) continue;
    const bool io = bar.kind == Function::Bar::kIo;
    const uint64_t address = fn.BarAddress(i);
    // Address 0 counts as unplaced; after that, each bridge above must forward the whole range,
    // not just its start.
    bool decodes = address != 0 && (fn.Command() & (io ? kCommandIo : kCommandMemory)) != 0;
    for (const Bridge* bridge : above)
      decodes = decodes && (io ? bridge->ForwardsIo(address, bar.size) : bridge->ForwardsMemory(address, bar.size));
    const uint64_t want = decodes ? address : 0;
    if (want == bar.placed) continue;
    // The old range goes before the new one is mapped, using the recorded address because the
    // registers already hold the new value.
    if (bar.placed != 0) {
      if (io)
        machine_.UnmapPorts(static_cast<uint16_t>(bar.placed), static_cast<uint16_t>(bar.size), bar.io);
      else
        machine_.UnmapMmio(bar.placed, bar.mmio);
    }
    if (want != 0) {
      if (io) {
        if (want + bar.size <= 0x10000) machine_.MapPorts(static_cast<uint16_t>(want), static_cast<uint16_t>(bar.size), bar.io);
      } else if (bar.mmio != nullptr) {
        machine_.MapMmio(want, bar.size, bar.mmio);
      }
    }
    bar.placed = want;
  }
  if (fn.IsBridge()) {
    // A copy per bridge keeps sibling branches from seeing each other's bridges. Recursing on each
    // pass lets a changed window move the BARs behind it at once.
    std::vector<const Bridge*> chain = above;
    chain.push_back(static_cast<const Bridge*>(&fn));
    for (auto& [slot, child] : static_cast<Bridge&>(fn).children_) PlaceBars(*child, chain);
  }
}

// ECAM offset: bus << 20 | device << 15 | function << 12 | register.
uint64_t Bus::Read(uint64_t offset, unsigned size) {
  if (size > 4) {  // a 64-bit access is two dword cycles
    return Read(offset, 4) | (Read(offset + 4, 4) << 32);
  }
  // Offset 0x108004 is bus 1, device 1, function 0, register 4.
  return ConfigRead(static_cast<uint8_t>(offset >> 20), (offset >> 15) & 0x1F, (offset >> 12) & 7, offset & 0xFFF,
                    size);
}

void Bus::Write(uint64_t offset, uint64_t value, unsigned size) {
  if (size > 4) {
    // Each half re-places BARs, so a decoding 64-bit BAR written in one access passes through an
    // address made of the new low and old high halves.
    Write(offset, value & 0xFFFFFFFFu, 4);
    Write(offset + 4, value >> 32, 4);
    return;
  }
  ConfigWrite(static_cast<uint8_t>(offset >> 20), (offset >> 15) & 0x1F, (offset >> 12) & 7, offset & 0xFFF,
              static_cast<uint32_t>(value), size);
}

// --- Configuration ports ---------------------------------------------------------------

namespace {

// Address 0x80000810 with byte 2 gives bus 0, device 1, function 0, offset 0x12.
bool Decode(uint32_t address, unsigned byte, uint8_t* bus, uint8_t* device, uint8_t* function, uint16_t* offset) {
  if ((address & 0x80000000u) == 0) return false;
  *bus = static_cast<uint8_t>(address >> 16);
  *device = (address >> 11) & 0x1F;
  *function = (address >> 8) & 7;
  *offset = static_cast<uint16_t>(((address >> 16) & 0xF00) | (address & 0xFC) | byte);
  return true;
}

}  // namespace

uint32_t ConfigPorts::In(uint16_t port, unsigned size) {
  if (port == kConfigAddressPort) return size == 4 ? address_ : 0xFFFFFFFFu;
  uint8_t bus, device, function;
  uint16_t offset;
  // The port's distance from 0xCFC selects the byte within the dword; with the enable bit clear,
  // reads return all ones and Out drops the write.
  if (!Decode(address_, port - kConfigDataPort, &bus, &device, &function, &offset)) return 0xFFFFFFFFu;
  return bus_.ConfigRead(bus, device, function, offset, size);
}

void ConfigPorts::Out(uint16_t port, uint32_t value, unsigned size) {
  if (port == kConfigAddressPort) {
    if (size == 4) address_ = value & 0x8FFFFFFCu;  // byte writes here are not address cycles
    return;
  }
  uint8_t bus, device, function;
  uint16_t offset;
  if (Decode(address_, port - kConfigDataPort, &bus, &device, &function, &offset))
    bus_.ConfigWrite(bus, device, function, offset, value, size);
}

}  // namespace sim::pci
