// PCI configuration space of the board: functions with per-function models
// (registers with read-only, writable and write-one-to-clear bits), BARs
// that software sizes and places, the MMIO or port range behind a BAR that
// moves with it and decodes only while the command register enables it,
// type-1 bridges with secondary buses, and the host bridge 0:0.0.
//
// Reached through ECAM (0xE0000000: bus << 20 | device << 15 | function << 12
// | offset) and through the configuration ports 0xCF8/0xCFC (address
// register: bit 31 enable, bits 27:24 offset bits 11:8, 23:16 bus, 15:11
// device, 10:8 function, 7:2 dword). Both reach the same registers. See
// docs/pci.md.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "sim/machine/Machine.h"

namespace sim::pci {

class Bus;

// Standard header offsets and command bits.
constexpr uint16_t kVendorId = 0x00, kDeviceId = 0x02, kCommand = 0x04, kStatus = 0x06, kRevision = 0x08,
                   kClassCode = 0x09, kHeaderType = 0x0E, kBar0 = 0x10, kPrimaryBus = 0x18, kSecondaryBus = 0x19,
                   kSubordinateBus = 0x1A, kIoBase = 0x1C, kIoLimit = 0x1D, kMemoryBase = 0x20, kMemoryLimit = 0x22,
                   kCapabilities = 0x34, kInterruptLine = 0x3C;
constexpr uint16_t kCommandIo = 1u << 0, kCommandMemory = 1u << 1, kCommandBusMaster = 1u << 2;

// One function's configuration space (4 KiB) and its BARs. Models derive
// from it to give registers behaviour (override ConfigRead/ConfigWrite, or
// attach a register hook).
class Function {
 public:
  // A type-0 header with these IDs; class_code is the 24-bit class,
  // subclass and programming interface.
  Function(uint16_t vendor, uint16_t device, uint32_t class_code, uint8_t revision = 0);
  virtual ~Function() = default;
  Function(const Function&) = delete;
  Function& operator=(const Function&) = delete;

  // --- The model's own view (no side effects, no write masks) --------------
  uint8_t& Byte(uint16_t offset) { return bytes_[offset & 0xFFF]; }
  uint32_t Raw(uint16_t offset, unsigned size) const;
  void SetRaw(uint16_t offset, uint32_t value, unsigned size);
  // Which bits software may change (default: command, cache line size,
  // latency timer, interrupt line and BARs), and which bits a write of 1
  // clears (default: the status register's error bits 8 and 11-15).
  void SetWritable(uint16_t offset, unsigned size, uint32_t mask);
  void SetWriteOneToClear(uint16_t offset, unsigned size, uint32_t mask);

  // BAR `index` (0-5; a 64-bit BAR takes index and index + 1). size is a
  // power of two, at least 16 (memory) or 4 (I/O). While the command
  // register enables the space and the BAR holds an address other than 0,
  // the device answers at that address (offsets relative to the BAR).
  void SetMemoryBar(unsigned index, uint64_t size, MmioDevice* device, bool is_64bit = false,
                    bool prefetchable = false);
  void SetIoBar(unsigned index, uint32_t size, PortDevice* device);
  uint64_t BarAddress(unsigned index) const;
  // Where the BAR decodes now, or false.
  bool BarDecodes(unsigned index, uint64_t* address = nullptr) const;

  // Config offsets [offset, offset + length) answered by `hook` (offsets
  // relative to `offset`, sizes 1, 2, 4): registers with behaviour of their
  // own, such as the host bridge's SMU index/data pair.
  void AttachRegisters(uint16_t offset, uint16_t length, MmioDevice* hook);

  // --- Software's view (masks, W1C, BAR sizing, hooks) -----------------------
  virtual uint32_t ConfigRead(uint16_t offset, unsigned size);
  virtual void ConfigWrite(uint16_t offset, uint32_t value, unsigned size);

  uint16_t Command() const { return static_cast<uint16_t>(Raw(kCommand, 2)); }
  bool IsBridge() const { return (bytes_[kHeaderType] & 0x7F) == 1; }

 protected:
  // Called after every software write (the bus re-places BARs then).
  virtual void AfterWrite(uint16_t offset, unsigned size) { (void)offset, (void)size; }

 private:
  friend class Bus;
  friend class Bridge;
  struct Bar {
    enum Kind : uint8_t { kNone, kMemory32, kMemory64, kMemory64High, kIo } kind = kNone;
    uint64_t size = 0;
    MmioDevice* mmio = nullptr;
    PortDevice* io = nullptr;
    // Where the bus placed it last (0 = not decoding).
    uint64_t placed = 0;
  };
  struct Hook {
    uint16_t offset, length;
    MmioDevice* device;
  };
  const Hook* FindHook(uint16_t offset) const;
  void WriteByte(uint16_t offset, uint8_t value);

  std::array<uint8_t, 4096> bytes_{};
  std::array<uint8_t, 4096> writable_{};
  std::array<uint8_t, 4096> w1c_{};
  std::array<Bar, 6> bars_{};
  std::vector<Hook> hooks_;
  Bus* bus_ = nullptr;
};

// A PCI-to-PCI bridge (type-1 header): bus numbers, I/O and memory windows.
// Functions attached to it sit on its secondary bus; configuration cycles
// for buses secondary..subordinate go through it, and a BAR behind it
// decodes only inside the bridge's windows while the bridge's command
// register enables that space.
class Bridge : public Function {
 public:
  Bridge(uint16_t vendor, uint16_t device);
  void Attach(uint8_t device, uint8_t function, Function& child);
  uint8_t SecondaryBus() const { return bytes_secondary(); }
  uint8_t SubordinateBus() const { return static_cast<uint8_t>(Raw(kSubordinateBus, 1)); }
  bool ForwardsMemory(uint64_t base, uint64_t size) const;
  bool ForwardsIo(uint64_t base, uint64_t size) const;
  // The functions on its secondary bus by device << 3 | function.
  const std::map<uint8_t, Function*>& Children() const { return children_; }

 private:
  friend class Bus;
  uint8_t bytes_secondary() const { return static_cast<uint8_t>(Raw(kSecondaryBus, 1)); }
  std::map<uint8_t, Function*> children_;  // device << 3 | function
};

// The root: bus 0's functions, configuration access by bus/device/function,
// and BAR placement on the machine.
class Bus : public MmioDevice {
 public:
  explicit Bus(Machine& machine);
  // Functions on bus 0 (slot = device 0-31, function 0-7).
  void Attach(uint8_t device, uint8_t function, Function& fn);
  // A plain function on bus 0, owned by the machine.
  Function& AddFunction(uint8_t device, uint8_t function, uint16_t vendor, uint16_t device_id, uint32_t class_code);
  // The function on bus 0 at device/function, created when absent as a
  // plain one (IDs 0) whose device-specific registers 0x40-0xFFF software
  // may write: for models that set their header with SetRaw.
  Function& FunctionAt(uint8_t device, uint8_t function);
  // The function that answers a configuration cycle for bus/device/function
  // (through bridges), or null (reads all ones, writes dropped).
  Function* Find(uint8_t bus, uint8_t device, uint8_t function) const;
  bool Exists(uint8_t bus, uint8_t device, uint8_t function) const { return Find(bus, device, function) != nullptr; }
  uint32_t ConfigRead(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned size);
  void ConfigWrite(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, uint32_t value, unsigned size);
  // The host bridge 0:0.0 (AMD root complex).
  Function& HostBridge() { return *host_bridge_; }
  // Puts every BAR where its registers, its command register and the
  // bridges above it say (done after each configuration write).
  void PlaceBars();

  // ECAM (MmioDevice, offsets relative to 0xE0000000).
  uint64_t Read(uint64_t offset, unsigned size) override;
  void Write(uint64_t offset, uint64_t value, unsigned size) override;

  static constexpr uint16_t kHostBridgeVendor = 0x1022, kHostBridgeDevice = 0x14D8;

 private:
  friend class Function;
  friend class Bridge;
  void Adopt(Function& fn);  // fn (and what is behind it) now reports to this bus
  void AdoptTree(Function& fn);
  void PlaceBars(Function& fn, const std::vector<const Bridge*>& above);
  Machine& machine_;
  std::map<uint8_t, Function*> bus0_;  // device << 3 | function
  Function* host_bridge_ = nullptr;
};

// The configuration ports 0xCF8 (address, 32-bit) and 0xCFC-0xCFF (data).
class ConfigPorts : public PortDevice {
 public:
  explicit ConfigPorts(Bus& bus) : bus_(bus) {}
  uint32_t In(uint16_t port, unsigned size) override;
  void Out(uint16_t port, uint32_t value, unsigned size) override;
  uint32_t Address() const { return address_; }

 private:
  Bus& bus_;
  uint32_t address_ = 0;
};

constexpr uint16_t kConfigAddressPort = 0xCF8;
constexpr uint16_t kConfigDataPort = 0xCFC;

}  // namespace sim::pci
