// EHCI controller model: capability and operational registers, four root
// ports (high-speed devices stay, others go to the companion), the
// legacy-support extended capability in PCI configuration space, the
// periodic frame list and the asynchronous list of queue heads and qTDs.
#pragma once

#include "sim/devices/usb/HostController.h"

namespace sim::usb {

class EhciModel : public HostController, public MmioDevice {
 public:
  EhciModel(Machine& machine, PciLocation location, uint64_t mmio_base);
  uint64_t Read(uint64_t offset, unsigned size) override;
  void Write(uint64_t offset, uint64_t value, unsigned size) override;
  std::string ScheduleState() override;

  static constexpr uint32_t kCapLength = 0x20;
  static constexpr unsigned kLegacyCapability = 0x68;
  // Frame-list-size field of USBCMD after a reset (0: 1024 entries).
  uint32_t frame_list_size_at_reset = 0;
  uint32_t usbcmd = 0x00080000, usbsts = 0x1000, usbintr = 0, frindex = 0, periodic_base = 0, async_list = 0;
  uint32_t config_flag = 0;
  uint64_t packets = 0;

 protected:
  bool Running() const override { return (usbcmd & 1) != 0; }
  void RunFrame() override;
  void OnPortChange(unsigned) override;

 private:
  uint32_t PortSc(unsigned index) const;
  void WritePortSc(unsigned index, uint32_t value);
  void UpdateStatus();
  // Works on one queue head; returns false when it made no progress.
  bool RunQueueHead(uint64_t qh, int& budget);
  void RunItd(uint64_t itd);
  void Interrupt(uint32_t bits);
  std::vector<bool> power_, owner_;
};

}  // namespace sim::usb
