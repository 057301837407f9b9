// The shared areas are the operating system's memory: every SMI checks
// them first. A pointer moved onto SMRAM disables the runtime (or gets the
// request ignored) before any byte of SMRAM is written.
#include "tests/firmware/usb_runtime/UsbFixture.h"

#include "sim/devices/usb/UhciModel.h"

namespace usbtest {
namespace {

bool Served(UsbBoard& b) { return b.Request({0x20})[0] == 0; }

TEST(SharedAreaCheck, CorruptedKeyboardRingPointerDisablesTheRuntimeForGood) {
  UsbBoard b;
  ASSERT_TRUE(Served(b));
  const uint64_t head = b.Ra(RA_KEY_HEAD);
  b.SetRa(RA_KEY_HEAD, b.driver->GlobalPa() + 1700);
  EXPECT_FALSE(Served(b));
  b.SetRa(RA_KEY_HEAD, head);  // mending it does not bring the runtime back
  EXPECT_FALSE(Served(b));
  EXPECT_FALSE(Served(b));
}

// Each pointer the OS side could move: where it is, and whether moving it
// onto SMRAM disables the runtime (true) or only gets the request ignored.
struct MovedPointer {
  const char* name;
  enum Area { kRuntime, kRecord, kList, kKeyboardList, kXhciRecord, kXhciData } area;
  unsigned offset;
  bool disables;
};

class SharedPointerOnSmram : public ::testing::TestWithParam<MovedPointer> {};

TEST_P(SharedPointerOnSmram, IsCaughtBeforeUseWithNoByteOfSmramWritten) {
  UsbBoard b;
  sim::usb::GenericDevice device;
  b.bus.Uhci()->Plug(0, &device);
  ASSERT_EQ(b.StartController(ControllerType::kUhci), 0);
  const uint64_t smram = b.machine.SmramBase() + 0x1000000;
  const MovedPointer& m = GetParam();
  uint64_t at = 0;
  switch (m.area) {
    case MovedPointer::kRuntime: at = b.driver->RuntimePa() + m.offset; break;
    case MovedPointer::kRecord: at = b.driver->RecordOf(ControllerType::kUhci) + m.offset; break;
    case MovedPointer::kList: at = b.driver->ControllerListPa() + m.offset; break;
    case MovedPointer::kKeyboardList: at = b.driver->KeyboardListPa() + m.offset; break;
    case MovedPointer::kXhciRecord: at = b.driver->RecordOf(ControllerType::kXhci) + m.offset; break;
    case MovedPointer::kXhciData: at = b.Hc(ControllerType::kXhci, HC_FRAME_LIST, 8) + m.offset; break;
  }
  const auto before = b.SmramSnapshot();
  b.driver->Write(at, smram, 8);
  // Work that would use every area: start, enumerate, transfer.
  b.Request({0x31, 1});
  b.Control(ControllerType::kUhci, 1, 0x0680, 0x0100, 0, b.Buffer(), 18);
  b.bus.Run(5);
  EXPECT_TRUE(b.SmramUntouched(before)) << m.name;
  EXPECT_FALSE(Served(b)) << m.name;
  if (m.disables) {
    b.driver->Write(at, 0, 8);  // even a harmless value does not bring it back
    EXPECT_FALSE(Served(b)) << m.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pointers, SharedPointerOnSmram,
    ::testing::Values(MovedPointer{"request", MovedPointer::kRuntime, RA_REQUEST, false},
                      MovedPointer{"pool", MovedPointer::kRuntime, RA_POOL_BASE, true},
                      MovedPointer{"bitmap", MovedPointer::kRuntime, RA_POOL_BITMAP, true},
                      MovedPointer{"device_table", MovedPointer::kRuntime, RA_DEVICE_TABLE, true},
                      MovedPointer{"keyboard_list", MovedPointer::kRuntime, RA_KEYBOARD_LIST, true},
                      MovedPointer{"keyboard_entry", MovedPointer::kKeyboardList, 8, true},
                      MovedPointer{"key_ring", MovedPointer::kRuntime, RA_KEY_TAIL, true},
                      MovedPointer{"mouse_ring", MovedPointer::kRuntime, RA_MOUSE_HEAD, true},
                      MovedPointer{"small_buffer", MovedPointer::kRuntime, RA_XFER_SMALL, true},
                      MovedPointer{"large_buffer", MovedPointer::kRuntime, RA_XFER_LARGE, true},
                      MovedPointer{"descriptor_a", MovedPointer::kRuntime, RA_DESC_A, true},
                      MovedPointer{"descriptor_b", MovedPointer::kRuntime, RA_DESC_B, true},
                      MovedPointer{"port_policy", MovedPointer::kRuntime, RA_PORT_POLICY, true},
                      MovedPointer{"optional_word", MovedPointer::kRuntime, RA_OPTIONAL_A, true},
                      MovedPointer{"controller_record", MovedPointer::kList, 0, true},
                      MovedPointer{"frame_list", MovedPointer::kRecord, HC_FRAME_LIST, true},
                      MovedPointer{"transfer_area", MovedPointer::kRecord, HC_TRANSFER_AREA, true},
                      MovedPointer{"xhci_data", MovedPointer::kXhciRecord, HC_FRAME_LIST, true},
                      MovedPointer{"xhci_context_block", MovedPointer::kXhciData, XD_CONTEXT_BLOCK, true},
                      MovedPointer{"xhci_ring_base", MovedPointer::kXhciData, XD_RING_BASE, true},
                      MovedPointer{"xhci_device_contexts", MovedPointer::kXhciData, XD_DEV_CONTEXTS, true},
                      MovedPointer{"xhci_scratchpads", MovedPointer::kXhciData, XD_SCRATCH_TABLE, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The global area's runtime-area pointer and the registered-area list.
TEST(SharedAreaCheck, GlobalAreaPointersAreHeldToTheirPlaces) {
  {
    UsbBoard b;
    b.SetGa(GA_RUNTIME_AREA, b.machine.SmramBase() + 0x1000000, 8);
    EXPECT_FALSE(Served(b));
  }
  {
    UsbBoard b;
    const uint64_t node = b.driver->GlobalPa() + 1900;
    b.SetGa(GA_AREA_LIST, node, 8);
    b.driver->Write(node, b.driver->GlobalPa() + GA_AREA_LIST, 8);
    EXPECT_TRUE(Served(b));  // an entry inside the list room
    b.driver->Write(node, b.machine.SmramBase() + 0x10000, 8);
    EXPECT_FALSE(Served(b));
  }
}

// A register outside the controller's window reads 0 and is not written:
// with the recorded window cut to 0x10 bytes the UHCI port registers
// (0x10, 0x12) are out of reach.
TEST(RegisterWindow, RegistersOutsideTheRecordedSizeReadZeroAndAreNotWritten) {
  UsbBoard b;
  sim::usb::GenericDevice device;
  b.bus.Uhci()->Plug(0, &device);
  ASSERT_EQ(b.StartController(ControllerType::kUhci), 0);
  const uint64_t status = b.driver->DriverCall(ControllerType::kUhci, HcOpPortStatus, {1, 0});
  EXPECT_EQ(status & PS_CONNECTED, PS_CONNECTED);
  b.SetHc(ControllerType::kUhci, HC_REG_SIZE, 0x10, 4);
  b.machine.ClearIoLog();
  EXPECT_EQ(b.driver->DriverCall(ControllerType::kUhci, HcOpPortStatus, {1, 1}) & PS_CONNECTED, 0u);
  b.driver->DriverCall(ControllerType::kUhci, HcOpPortExtra, {1});
  for (const auto& e : b.machine.IoLog()) {
    if (e.kind == sim::IoEvent::kPortOut || e.kind == sim::IoEvent::kPortIn) {
      EXPECT_FALSE(e.address >= 0xE010 && e.address < 0xE020) << std::hex << e.address;
    }
  }
  EXPECT_TRUE(b.bus.Uhci()->Port(0).connect_change);  // never cleared
}

// Request 0x37 moves the working areas into SMRAM: later changes of the
// shared areas no longer reach the runtime, requests stop, and with
// configuration bit 0x400 the chipset's SMI timer goes off.
TEST(HandOver, RequestCopiesTheAreasIntoSmramAndStopsRequestWork) {
  sim::usb::BootUsbOptions options;
  options.config |= USB_CFG_SMI_TIMER_OFF_AT_HANDOFF;
  UsbBoard b(options);
  sim::usb::GenericDevice device;
  b.bus.Uhci()->Plug(0, &device);
  ASSERT_EQ(b.StartController(ControllerType::kUhci), 0);
  b.machine.WritePhys32(0xFED80294, 0x80000000u);  // 0x296 bit 15 set
  b.machine.WritePhys32(0xFED802C0, 0xF0000000u);
  auto p = std::vector<uint8_t>{0x37, 1};
  EXPECT_EQ(b.Request(p)[0], 0);
  EXPECT_EQ(b.machine.ReadPhys32(0xFED80294) & 0x80000000u, 0u);
  EXPECT_EQ(b.machine.ReadPhys32(0xFED802C0), 0xC0000000u);  // 0x298 bit 29 clear: bits 28-29
  EXPECT_FALSE(Served(b));
  // The controller SMI runs on the copies: a ring pointer moved in the
  // shared area now is not looked at, and the USB SMI still runs.
  b.SetRa(RA_KEY_HEAD, b.machine.SmramBase());
  b.bus.Uhci()->Unplug(0);
  const std::vector<uint8_t> path = b.bus.Uhci()->DevicePath();
  EXPECT_EQ(b.core.RaiseUsb(UsbLegacy, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data())), 1u);
  EXPECT_FALSE(b.bus.Uhci()->Port(0).connect_change);  // handled by the copy-based runtime
}

// The hand-off notification: controllers without an SMI handler stop, the
// runtime disables itself, state bit 0x10 is set and the lock state copied.
TEST(HandOver, NotificationStopsPolledControllersAndDisablesTheRuntime) {
  sim::usb::BootUsbOptions options;
  options.config |= USB_CFG_NO_CONTROLLER_SMI;
  UsbBoard b(options);
  // Without controller SMIs there is no hand-off registration.
  EXPECT_FALSE(b.driver->NotifyHandOff());

  UsbBoard c;
  ASSERT_EQ(c.StartController(ControllerType::kUhci), 0);
  c.SetGa(GA_LOCK_STATE, 0x5A, 1);
  c.SetHc(ControllerType::kUhci, HC_SMI_HANDLE, 0, 8);  // as if it had none
  ASSERT_TRUE(c.driver->NotifyHandOff());
  EXPECT_EQ(c.Hc(ControllerType::kUhci, HC_STATE, 4) & HC_STATE_RUNNING, 0u);
  EXPECT_NE(c.Ga(GA_STATE, 4) & USB_STATE_HANDED_OVER, 0u);
  EXPECT_EQ(c.Ga(GA_LOCK_STATE_COPY, 1), 0x5Au);
  EXPECT_EQ(sim::usb::BootUsbDriver::KbcOperations().back(), 1u);  // claimed: no xHCI running
  EXPECT_FALSE(Served(c));
}

// The periodic SMI: registered with period 160,000 on the longest tick not
// above it when configuration bits 0x1000 and 0x400 are set; the chipset
// SMI timer is switched off again when it was off before.
TEST(PeriodicSmi, TimerRuleAndPollingOfControllersWithoutSmiHandler) {
  for (const bool timer_was_on : {false, true}) {
    sim::usb::BootUsbOptions options;
    options.config |= USB_CFG_PERIODIC_TIMER | USB_CFG_SMI_TIMER_OFF_AT_HANDOFF;
    UsbBoard b(options, sim::usb::UsbBusLayout(), false);
    b.machine.WritePhys32(0xFED80294, timer_was_on ? 0x80000000u : 0);
    b.machine.WritePhys32(0xFED80298, 1u << 29);
    b.machine.WritePhys32(0xFED802C0, 0xF0000000u);
    ASSERT_EQ(b.core.LoadModule("Quillon"), EFI_SUCCESS);
    EXPECT_EQ(b.machine.ReadPhys32(0xFED802C0), timer_was_on ? 0xF0000000u : 0x30000000u) << timer_was_on;
    sim::usb::GenericDevice device;
    ASSERT_EQ(b.StartController(ControllerType::kUhci), 0);
    b.SetHc(ControllerType::kUhci, HC_SMI_HANDLE, 0, 8);
    b.bus.Uhci()->Plug(1, &device);
    EXPECT_GE(b.core.AdvancePeriodicTimers(320000), 1u);  // 32 ms: at least one 16 ms tick
    EXPECT_FALSE(b.bus.Uhci()->Port(1).connect_change);    // the tick ran the connect handling
    EXPECT_EQ(device.address(), 1);
  }
}

}  // namespace
}  // namespace usbtest
