// What the four controller models share: the PCI function (its own
// sim::pci::Function on bus 0 with class code, the register BAR that
// software sizes and places and that decodes only while the command
// register enables it, capability registers), root ports that carry
// UsbDevice models, DMA in board RAM, time on the board's clock, and the
// USB SMI the controller raises through the SMM core's dispatcher.
//
// Time: while a controller runs and masters the bus, an event on the
// board's clock at every millisecond boundary runs one frame of schedule
// work (periodic and asynchronous), however the clock is moved on; a
// register access first runs the frames that are due. An interrupt that
// asks for an SMI is raised from the frame event when the processor is not
// in SMM (inside an SMI it stays pending, as SMI# stays latched).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/devices/usb/UsbDevice.h"
#include "sim/machine/ChipsetDevices.h"
#include "sim/machine/Machine.h"

namespace sim::usb {

enum class ControllerType : uint8_t { kUhci = 0x10, kOhci = 0x20, kEhci = 0x30, kXhci = 0x40 };
const char* ControllerTypeName(ControllerType type);

struct PciLocation {
  uint8_t bus = 0, device = 0, function = 0;
  uint16_t Word() const { return static_cast<uint16_t>(bus << 8 | (device & 0x1F) << 3 | (function & 7)); }
};

struct RootPort {
  UsbDevice* device = nullptr;
  bool connected = false, enabled = false, in_reset = false, suspended = false;
  bool connect_change = false, enable_change = false, reset_change = false;
  bool over_current = false;
  bool owned_by_companion = false;  // EHCI
  uint32_t link_state = 0;          // xHCI PLS
};

class HostController;

// The controller's PCI function: a software write to its configuration
// space (the command register's decode and bus-master bits) can start or
// stop the controller's frames.
class ControllerFunction : public pci::Function {
 public:
  ControllerFunction(HostController& hc, uint16_t vendor, uint16_t device, uint32_t class_code)
      : pci::Function(vendor, device, class_code, 0x01), hc_(hc) {}

 protected:
  void AfterWrite(uint16_t offset, unsigned size) override;

 private:
  HostController& hc_;
};

class HostController {
 public:
  HostController(Machine& machine, ControllerType type, PciLocation location, unsigned ports);
  virtual ~HostController();

  ControllerType type() const { return type_; }
  PciLocation location() const { return location_; }
  Machine& machine() { return machine_; }
  // Register window: where the BAR puts it now (I/O base for UHCI, MMIO
  // base otherwise; 0 until software assigns it) and its size.
  uint64_t RegisterBase() const { return function_->BarAddress(bar_); }
  uint64_t RegisterSize() const { return register_size_; }
  // The BAR and the address the board's resource plan gives it.
  unsigned BarIndex() const { return bar_; }
  uint64_t PlannedBase() const { return planned_base_; }
  pci::Function& PciFunction() { return *function_; }
  // Device path of the function: PciRoot(0x0)/Pci(device,function), end node.
  std::vector<uint8_t> DevicePath() const;

  // Root ports (1-based in the registers, 0-based here).
  unsigned PortCount() const { return static_cast<unsigned>(ports_.size()); }
  const RootPort& Port(unsigned index) const { return ports_.at(index); }
  void Plug(unsigned index, UsbDevice* device);
  void Unplug(unsigned index);

  // Runs frames up to the clock. Called at every register access.
  void CatchUp();
  // Keeps the frame event scheduled while the controller runs and masters
  // the bus (after every register or configuration write).
  void KeepTime();
  // Called from a frame event (outside SMM) when an SMI is pending.
  void SetSmiSink(std::function<void()> sink) { smi_sink_ = std::move(sink); }
  // Interrupt condition with SMI routing on (read and cleared by the bus).
  bool TakeSmi() {
    const bool pending = smi_pending_;
    smi_pending_ = false;
    return pending;
  }
  bool SmiPending() const { return smi_pending_; }
  // Text of the schedule state for boardsim.
  virtual std::string ScheduleState() = 0;
  uint64_t FramesRun() const { return frames_run_; }

 protected:
  // The controller's configuration space (sim/machine/Pci.h); Config32 and
  // SetConfig32 are the model's own view of it.
  pci::Function& Config() { return *function_; }
  uint32_t Config32(unsigned offset) { return Config().Raw(static_cast<uint16_t>(offset), 4); }
  void SetConfig32(unsigned offset, uint32_t value) { Config().SetRaw(static_cast<uint16_t>(offset), value, 4); }
  // Creates the function at the controller's location; the model then puts
  // its register window behind BAR `bar` (SetMemoryBar / SetIoBar).
  void SetupFunction(uint16_t vendor, uint16_t device_id, uint32_t class_code, unsigned bar, uint64_t window,
                     uint64_t planned_base);

  // DMA.
  uint32_t Dma32(uint64_t pa) { return machine_.ReadPhys32(pa); }
  void SetDma32(uint64_t pa, uint32_t v) { machine_.WritePhys32(pa, v); }
  uint64_t Dma64(uint64_t pa) { return Dma32(pa) | static_cast<uint64_t>(Dma32(pa + 4)) << 32; }
  void SetDma64(uint64_t pa, uint64_t v) {
    SetDma32(pa, static_cast<uint32_t>(v));
    SetDma32(pa + 4, static_cast<uint32_t>(v >> 32));
  }
  void ReadDma(uint64_t pa, void* dst, size_t n) { machine_.ReadPhys(pa, dst, n); }
  void WriteDma(uint64_t pa, const void* src, size_t n) { machine_.WritePhys(pa, src, n); }

  // The device with this address behind an enabled root port, or null.
  UsbDevice* DeviceAt(uint8_t address);
  void RaiseSmi() { smi_pending_ = true; }

  // A register access: frames due first, the frame event kept after.
  struct Access {
    explicit Access(HostController& hc) : hc_(hc) { hc_.CatchUp(); }
    ~Access() { hc_.KeepTime(); }
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    HostController& hc_;
  };
  bool MastersBus() const { return (function_->Command() & pci::kCommandBusMaster) != 0; }
  void OnFrameEvent();

  virtual bool Running() const = 0;
  virtual void RunFrame() = 0;
  virtual void OnPortChange(unsigned) {}

  Machine& machine_;
  ControllerType type_;
  PciLocation location_;
  pci::Function* function_ = nullptr;
  unsigned bar_ = 0;
  uint64_t register_size_ = 0, planned_base_ = 0;
  std::vector<RootPort> ports_;
  uint64_t last_frame_ns_ = 0;
  uint64_t frames_run_ = 0;
  bool smi_pending_ = false;
  bool catching_up_ = false;
  VirtualClock::EventId frame_event_ = 0;
  std::function<void()> smi_sink_;
};

// Sizes of a packet per transaction by speed.
inline bool IsPortReady(const RootPort& p) { return p.connected && p.enabled && !p.in_reset && p.device != nullptr; }

}  // namespace sim::usb
