// UHCI controller model: I/O registers (USBCMD, USBSTS, USBINTR, FRNUM,
// FLBASEADD, SOFMOD, two PORTSC), the legacy-support register at PCI 0xC0,
// and the frame list with queue heads and transfer descriptors in board RAM.
#pragma once

#include "sim/devices/usb/HostController.h"

namespace sim::usb {

class UhciModel : public HostController, public PortDevice {
 public:
  UhciModel(Machine& machine, PciLocation location, uint16_t io_base);
  uint32_t In(uint16_t port, unsigned size) override;
  void Out(uint16_t port, uint32_t value, unsigned size) override;
  std::string ScheduleState() override;

  // Faults for tests: the controller never reports HCHalted.
  bool never_halts = false;

  uint16_t usbcmd = 0, usbsts = 0x20, usbintr = 0, frnum = 0;
  uint32_t flbaseadd = 0;
  uint8_t sofmod = 0x40;
  uint64_t tds_executed = 0;

 protected:
  bool Running() const override { return (usbcmd & 1) && !(usbsts & 0x20); }
  void RunFrame() override;

 private:
  uint16_t PortSc(unsigned index) const;
  void WritePortSc(unsigned index, uint16_t value);
  uint16_t Read16(unsigned offset);
  void Write16(unsigned offset, uint16_t value);
  void UpdateHalted();
  // Runs one TD; returns true when the TD completed (inactive now).
  bool RunTd(uint64_t td, bool& short_packet);
  void Complete(uint32_t status);
  int budget_ = 0;
};

}  // namespace sim::usb
