// xHCI controller model: capability, operational, runtime and doorbell
// registers in a 64 KiB window, the USB legacy-support extended capability,
// four root ports (USB 2 ports are enabled by a port reset, SuperSpeed
// devices come up enabled), the command ring, the event ring through its
// segment table, device slots with their contexts in board RAM and the
// endpoint transfer rings.
#pragma once

#include <array>

#include "sim/devices/usb/HostController.h"

namespace sim::usb {

class XhciModel : public HostController, public MmioDevice {
 public:
  XhciModel(Machine& machine, PciLocation location, uint64_t mmio_base);
  uint64_t Read(uint64_t offset, unsigned size) override;
  void Write(uint64_t offset, uint64_t value, unsigned size) override;
  std::string ScheduleState() override;

  static constexpr uint32_t kCapLength = 0x20, kRuntime = 0x1000, kDoorbells = 0x2000, kLegacy = 0x500;
  static constexpr uint32_t kMaxSlots = 32, kScratchpads = 2;
  uint32_t usbcmd = 0, usbsts = 0x1, config = 0, legsup = 0x1, legctlsts = 0;
  uint64_t crcr = 0, dcbaap = 0;
  uint32_t iman = 0, imod = 0, erstsz = 0;
  uint64_t erstba = 0, erdp = 0;
  // Port resets the root hub has carried out, per port.
  std::array<unsigned, 4> port_resets{};
  uint64_t commands = 0, trbs = 0;

 protected:
  bool Running() const override { return (usbcmd & 1) != 0; }
  void RunFrame() override;
  void OnPortChange(unsigned index) override;

 private:
  struct Endpoint {
    bool enabled = false, halted = false;
    uint64_t dequeue = 0;
    bool cycle = true;
    uint32_t type = 0, max_packet = 8;
    uint8_t number = 0;
  };
  struct Slot {
    bool enabled = false;
    unsigned port = 0;  // 1-based root port
    uint8_t address = 0;
    std::array<Endpoint, 32> endpoints{};
  };
  uint32_t PortSc(unsigned index) const;
  void WritePortSc(unsigned index, uint32_t value);
  void RunCommands();
  uint32_t RunCommand(uint64_t trb, uint32_t control, uint32_t& slot);
  void RunEndpoint(unsigned slot, unsigned dci);
  void PostEvent(uint64_t parameter, uint32_t status, uint32_t control);
  void WriteOutputContext(unsigned slot);
  UsbDevice* DeviceOf(unsigned slot);
  unsigned ContextSize() const { return 32; }
  uint32_t MfIndex() const;
  uint32_t last_mfindex_ = 0;

  std::array<Slot, kMaxSlots + 1> slots_{};
  uint64_t command_dequeue_ = 0;
  bool command_cycle_ = true;
  uint64_t event_base_ = 0;
  uint32_t event_size_ = 0, event_index_ = 0;
  bool event_cycle_ = true;
  std::array<bool, 4> power_{};
};

}  // namespace sim::usb
