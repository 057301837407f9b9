/*
 * Builds the controller models that the layout asks for and carries their SMIs to the SMM core.
 * The constructor gives each controller a sink that calls DeliverSmis, which takes the pending
 * SMIs and raises each with its controller's device path. Run advances the clock and then delivers
 * what is still pending.
 */
#include "sim/devices/usb/UsbBus.h"

#include "sim/devices/usb/EhciModel.h"
#include "sim/devices/usb/OhciModel.h"
#include "sim/devices/usb/UhciModel.h"
#include "sim/devices/usb/XhciModel.h"

namespace sim::usb {

UsbBus::UsbBus(Machine& machine, smm::SmmCore* core, const UsbBusLayout& layout) : machine_(machine), core_(core) {
  if (layout.uhci_present) owned_.push_back(std::make_unique<UhciModel>(machine, layout.uhci, layout.uhci_io));
  if (layout.ohci_present) owned_.push_back(std::make_unique<OhciModel>(machine, layout.ohci, layout.ohci_mmio));
  if (layout.ehci_present) owned_.push_back(std::make_unique<EhciModel>(machine, layout.ehci, layout.ehci_mmio));
  if (layout.xhci_present) owned_.push_back(std::make_unique<XhciModel>(machine, layout.xhci, layout.xhci_mmio));
  for (auto& c : owned_) {
    controllers_.push_back(c.get());
    c->SetSmiSink([this] { DeliverSmis(); });
  }
}

UsbBus::~UsbBus() = default;

// These casts need the complete model types and rely on type() matching the class. A controller
// left out of the layout gives null.
UhciModel* UsbBus::Uhci() const { return static_cast<UhciModel*>(Find(ControllerType::kUhci)); }
EhciModel* UsbBus::Ehci() const { return static_cast<EhciModel*>(Find(ControllerType::kEhci)); }
XhciModel* UsbBus::Xhci() const { return static_cast<XhciModel*>(Find(ControllerType::kXhci)); }
OhciModel* UsbBus::Ohci() const { return static_cast<OhciModel*>(Find(ControllerType::kOhci)); }

HostController* UsbBus::Find(ControllerType type) const {
  for (HostController* c : controllers_)
    if (c->type() == type) return c;
  return nullptr;
}

unsigned UsbBus::DeliverSmis() {
  unsigned ran = 0;
  // Returning before TakeSmi is called leaves the SMIs pending for a later call.
  if (core_ == nullptr || machine_.InSmm()) return 0;  // taken when the processor leaves SMM
  for (HostController* c : controllers_) {
    if (!c->TakeSmi()) continue;
    const std::vector<uint8_t> path = c->DevicePath();
    ran += core_->RaiseUsb(UsbLegacy, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()));
  }
  smi_handlers_run_ += ran;
  return ran;
}

unsigned UsbBus::Run(uint64_t milliseconds) {
  // The count is taken as a difference because handlers can also run through the sinks, which
  // discard the result of DeliverSmis.
  const uint64_t before = smi_handlers_run_;
  machine_.Clock().AdvanceMs(milliseconds);
  DeliverSmis();
  return static_cast<unsigned>(smi_handlers_run_ - before);
}

}  // namespace sim::usb
