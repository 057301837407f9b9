// OHCI controller model: the operational registers (HcControl,
// HcCommandStatus, interrupts, HCCA, list heads, frame interval, root hub),
// HceControl at 0x100, and the control, bulk and periodic lists of
// endpoint and general transfer descriptors in board RAM.
#pragma once

#include "sim/devices/usb/HostController.h"

namespace sim::usb {

class OhciModel : public HostController, public MmioDevice {
 public:
  OhciModel(Machine& machine, PciLocation location, uint64_t mmio_base);
  uint64_t Read(uint64_t offset, unsigned size) override;
  void Write(uint64_t offset, uint64_t value, unsigned size) override;
  std::string ScheduleState() override;

  uint32_t control = 0, command_status = 0, interrupt_status = 0, interrupt_enable = 0;
  uint32_t hcca = 0, period_current = 0, control_head = 0, control_current = 0, bulk_head = 0, bulk_current = 0;
  uint32_t done_head = 0, fm_interval = 0x00002EDF, fm_number = 0, periodic_start = 0, ls_threshold = 0x628;
  uint32_t rh_descriptor_a = 0x02000000 | 0x200, rh_status = 0, hce_control = 0;
  uint32_t reset_value_fsmps = 0;  // what HcFmInterval's FSMPS holds after a reset
  uint64_t tds_executed = 0;

 protected:
  bool Running() const override { return ((control >> 6) & 3) == 2; }
  void RunFrame() override;
  void OnPortChange(unsigned) override { interrupt_status |= 0x40; UpdateInterrupt(); }

 private:
  void Reset();
  uint32_t PortStatus(unsigned index) const;
  void WritePort(unsigned index, uint32_t value);
  // Runs the TDs of one ED list; returns true when any TD was retired.
  bool RunList(uint32_t head, int& budget);
  bool RunEd(uint64_t ed, int& budget);
  bool RunIsochronousEd(uint64_t ed, uint32_t flags);
  void UpdateInterrupt();
  std::vector<uint64_t> reset_done_ns_;
  uint32_t pending_done_ = 0;
};

}  // namespace sim::usb
