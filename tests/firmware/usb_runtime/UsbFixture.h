// A board with the four USB controller models, the boot-time USB driver
// stand-in and Quillon started on the SMM core.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "firmware/usb_runtime/UsbLayout.h"
#include "firmware/usb_runtime/hc/UsbHc.h"
#include "sim/devices/usb/BootUsbDriver.h"
#include "sim/devices/usb/GenericDevice.h"
#include "sim/devices/usb/UsbBus.h"
#include "sim/machine/Machine.h"
#include "sim/smm/SmmCore.h"

namespace usbtest {

using sim::usb::ControllerType;

// Gives each test its own simulated machine and turns test steps into driver requests and raw
// memory accesses. The short accessors add an offset to an area's base, asked from the driver on
// every call, and go through its Read and Write. Control and Bulk go through DriverCall, while
// StartController builds a packet for Request. Snapshots bypass the driver and read the machine
// directly, so a test takes one before the step under test and compares afterwards.
struct UsbBoard {
  explicit UsbBoard(const sim::usb::BootUsbOptions& options = sim::usb::BootUsbOptions(),
                    const sim::usb::UsbBusLayout& layout = sim::usb::UsbBusLayout(), bool start = true)
      : core(machine), bus(machine, &core, layout) {
    driver = std::make_unique<sim::usb::BootUsbDriver>(core, bus, options);
    // With start false, entry stays EFI_NOT_STARTED and the test loads the module itself, for
    // instance after presetting chipset registers that the module reads while starting.
    if (start) entry = core.LoadModule("Quillon");
  }
  // Declaration order matters: core is built from machine, and bus from both. Destruction runs in
  // reverse, so driver goes before the objects it was given.
  sim::Machine machine;
  sim::smm::SmmCore core;
  sim::usb::UsbBus bus;
  std::unique_ptr<sim::usb::BootUsbDriver> driver;
  EFI_STATUS entry = EFI_NOT_STARTED;

  uint64_t Ga(unsigned offset, unsigned width) { return driver->Read(driver->GlobalPa() + offset, width); }
  void SetGa(unsigned offset, uint64_t v, unsigned width) { driver->Write(driver->GlobalPa() + offset, v, width); }
  uint64_t Ra(unsigned offset, unsigned width = 8) { return driver->Read(driver->RuntimePa() + offset, width); }
  void SetRa(unsigned offset, uint64_t v, unsigned width = 8) { driver->Write(driver->RuntimePa() + offset, v, width); }
  uint64_t Hc(ControllerType t, unsigned offset, unsigned width) { return driver->Read(driver->RecordOf(t) + offset, width); }
  void SetHc(ControllerType t, unsigned offset, uint64_t v, unsigned width) {
    driver->Write(driver->RecordOf(t) + offset, v, width);
  }
  std::vector<uint8_t> Request(std::vector<uint8_t> packet) {
    // Short packets are zero-filled to 31 bytes, so {0x20} is enough; anything longer is cut.
    packet.resize(31, 0);
    return driver->Request(packet);
  }
  // Starts one controller through request 0x36 (byte 3 = 1, record at 4); returns the status byte.
  uint8_t StartController(ControllerType t) {
    std::vector<uint8_t> p(31, 0);
    p[0] = 0x36;
    p[3] = 1;
    const uint64_t rec = driver->RecordOf(t);
    std::memcpy(&p[4], &rec, 8);
    return Request(p)[2];
  }
  std::vector<uint8_t> ReadPhys(uint64_t pa, size_t n) {
    std::vector<uint8_t> v(n);
    machine.ReadPhys(pa, v.data(), n);
    return v;
  }
  uint64_t Buffer() const { return driver->BufferPa(); }
  // Control transfer through request 0x2D on the device record of a slot.
  uint64_t Control(ControllerType t, unsigned slot, uint16_t request, uint16_t value, uint16_t index, uint64_t buffer,
                   uint32_t length) {
    // Index goes before value here, the reverse of this method's parameters.
    return driver->DriverCall(t, HcOpControlTransfer, {driver->DeviceRecord(slot), request, index, value, buffer, length});
  }
  uint64_t Bulk(ControllerType t, unsigned slot, uint8_t endpoint, uint64_t buffer, uint32_t length) {
    return driver->DriverCall(t, HcOpBulkTransfer, {driver->DeviceRecord(slot), endpoint, buffer, length});
  }
  bool SmramUntouched(const std::vector<uint8_t>& before) {
    std::vector<uint8_t> now(machine.SmramSize());
    machine.ReadPhys(machine.SmramBase(), now.data(), now.size());
    return now == before;
  }
  std::vector<uint8_t> SmramSnapshot() {
    std::vector<uint8_t> v(machine.SmramSize());
    machine.ReadPhys(machine.SmramBase(), v.data(), v.size());
    return v;
  }
};

// A transfer result packs status in the low byte and length in the upper 32 bits:
// 0x0000001200000000 gives status 0 and length 18.
inline uint8_t XferStatus(uint64_t r) { return static_cast<uint8_t>(r); }
inline uint32_t XferLength(uint64_t r) { return static_cast<uint32_t>(r >> 32); }

}  // namespace usbtest
