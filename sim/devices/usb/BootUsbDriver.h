// Stand-in for the boot-time USB driver: it finds the board's controllers,
// allocates the shared areas in boot-services memory, fills them as Quillon
// expects, and publishes them through the protocols Quillon locates at entry
// (the shared-area interface, the controller list, keyboard-controller
// access and the hand-off notification). Tests and boardsim then reach
// Quillon as the operating system would: through its request SMI.
#pragma once

#include <cstdint>
#include <vector>

#include "firmware/usb_runtime/UsbLayout.h"
#include "sim/devices/usb/UsbBus.h"
#include "sim/smm/SmmCore.h"

namespace sim::usb {

struct BootUsbOptions {
  uint32_t state = USB_STATE_BEEP_ENABLE;
  uint32_t config = USB_CFG_UHCI | USB_CFG_OHCI | USB_CFG_EHCI | USB_CFG_XHCI;
  uint8_t sw_smi = 0x31;
  uint8_t device_slots = 16;
  uint8_t keyboard_slots = 4;
  uint32_t pool_pages = 16;
  uint32_t xhci_slots = 8;
  bool kbc_access = true;
  bool hand_off_notify = true;
};

class BootUsbDriver {
 public:
  BootUsbDriver(smm::SmmCore& core, UsbBus& bus, const BootUsbOptions& options = BootUsbOptions());

  uint64_t GlobalPa() const { return global_; }
  uint64_t RuntimePa() const { return runtime_; }
  uint64_t RequestPa() const { return request_; }
  uint64_t DeviceTablePa() const { return device_table_; }
  uint64_t KeyboardListPa() const { return keyboard_list_; }
  uint64_t ControllerListPa() const { return hc_list_; }
  uint64_t ArgumentBlockPa() const { return arguments_; }
  uint64_t BufferPa() const { return buffer_; }  // 64 KiB for request data
  const std::vector<uint64_t>& Records() const { return records_; }
  uint64_t RecordOf(ControllerType type) const;
  uint8_t SwSmi() const { return options_.sw_smi; }

  // Field access in physical memory.
  uint64_t Read(uint64_t pa, unsigned width) const;
  void Write(uint64_t pa, uint64_t value, unsigned width);

  // Writes a request packet (at most 64 bytes) and raises the request SMI;
  // returns the packet as it is afterwards.
  std::vector<uint8_t> Request(const std::vector<uint8_t>& packet);
  // A driver call through request 0x2D: operation op of the controller with
  // up to six arguments; returns the 64-bit result.
  uint64_t DriverCall(ControllerType type, uint8_t op, const std::vector<uint64_t>& args);
  // Builds a device record for a device at an address in the device table slot.
  uint64_t DeviceRecord(unsigned slot) const { return device_table_ + slot * DEVICE_RECORD_SIZE; }

  // The keyboard-controller access operations Quillon called, in order.
  static std::vector<uint32_t>& KbcOperations();
  // Calls the routine Quillon registered for the hand-off, as the platform
  // does when the operating system takes the controllers; false when none.
  bool NotifyHandOff();

 private:
  uint64_t Allocate(uint64_t size, uint64_t alignment = 64);
  uint64_t SetUpController(HostController& hc, uint8_t index);
  uint64_t AssignResources(HostController& hc);

  smm::SmmCore& core_;
  UsbBus& bus_;
  BootUsbOptions options_;
  uint64_t global_ = 0, runtime_ = 0, request_ = 0, device_table_ = 0, keyboard_list_ = 0, hc_list_ = 0;
  uint64_t arguments_ = 0, buffer_ = 0;
  std::vector<uint64_t> records_;
  USB_CONTROLLER_LIST_PROTOCOL list_protocol_{};
};

}  // namespace sim::usb
