// The board's USB controllers: the four models on their PCI functions, the
// devices plugged into their root ports, and the delivery of their SMIs
// through the SMM core's USB dispatcher.
#pragma once

#include <memory>
#include <vector>

#include "sim/devices/usb/HostController.h"
#include "sim/smm/SmmCore.h"

namespace sim::usb {

class UhciModel;
class OhciModel;
class EhciModel;
class XhciModel;

// Where the board puts its controllers.
struct UsbBusLayout {
  PciLocation uhci{0, 0x1A, 0};
  uint16_t uhci_io = 0xE000;
  PciLocation ohci{0, 0x12, 0};
  uint64_t ohci_mmio = 0xFE700000;
  PciLocation ehci{0, 0x12, 2};
  uint64_t ehci_mmio = 0xFE701000;
  PciLocation xhci{0, 0x10, 0};
  uint64_t xhci_mmio = 0xFE710000;
  bool uhci_present = true, ohci_present = true, ehci_present = true, xhci_present = true;
};

class UsbBus {
 public:
  UsbBus(Machine& machine, smm::SmmCore* core, const UsbBusLayout& layout = UsbBusLayout());
  ~UsbBus();

  const std::vector<HostController*>& Controllers() const { return controllers_; }
  HostController* Find(ControllerType type) const;
  UhciModel* Uhci() const;
  OhciModel* Ohci() const;
  EhciModel* Ehci() const;
  XhciModel* Xhci() const;

  // Moves the clock on; the controllers' frame events run their schedules
  // and raise their SMIs on the way. Returns how many SMI handlers ran.
  unsigned Run(uint64_t milliseconds);
  // Raises the pending SMIs of every controller now (not from inside SMM).
  unsigned DeliverSmis();

 private:
  Machine& machine_;
  smm::SmmCore* core_;
  std::vector<std::unique_ptr<HostController>> owned_;
  std::vector<HostController*> controllers_;
  uint64_t smi_handlers_run_ = 0;
};

}  // namespace sim::usb
