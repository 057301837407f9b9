// The controller drivers on the controller models: start, connect handling
// with enumeration, a control and a bulk transfer through each type, and
// the start rules of each published interface.
#include "tests/firmware/usb_runtime/UsbFixture.h"

#include "sim/devices/usb/EhciModel.h"
#include "sim/devices/usb/OhciModel.h"
#include "sim/devices/usb/UhciModel.h"
#include "sim/devices/usb/XhciModel.h"

namespace usbtest {
namespace {

struct TypeCase {
  ControllerType type;
  sim::usb::Speed speed;
};

class ControllerTransfers : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ControllerTransfers, EnumeratesThenMovesControlAndBulkData) {
  UsbBoard b;
  ASSERT_EQ(b.entry, EFI_SUCCESS);
  sim::usb::HostController* hc = b.bus.Find(GetParam().type);
  ASSERT_NE(hc, nullptr);
  sim::usb::GenericDevice device(GetParam().speed);
  hc->Plug(0, &device);

  // Request 0x31 subfunction 1 starts every enabled type and runs the connect handling.
  const auto after = b.Request({0x31, 1});
  EXPECT_EQ(after[0], 0);
  EXPECT_EQ(after[2], 0);
  EXPECT_EQ(b.Hc(GetParam().type, HC_STATE, 4) & HC_STATE_RUNNING, HC_STATE_RUNNING);
  EXPECT_NE(b.Ga(GA_STATE, 4) & USB_STATE_CONTROLLER_STARTED, 0u);

  // The default enumeration gave the device slot 1 and address 1.
  const uint64_t rec = b.driver->DeviceRecord(1);
  EXPECT_EQ(b.driver->Read(rec + DR_STATE, 1) & DR_PRESENT, DR_PRESENT);
  EXPECT_EQ(b.driver->Read(rec + DR_VENDOR, 2), sim::usb::GenericDevice::kVendor);
  EXPECT_EQ(b.driver->Read(rec + DR_PRODUCT, 2), sim::usb::GenericDevice::kProduct);
  if (GetParam().type != ControllerType::kXhci) {
    EXPECT_EQ(device.address(), 1);
  }

  // Control: GET_DESCRIPTOR(device) into the request buffer.
  const uint64_t r = b.Control(GetParam().type, 1, 0x0680, 0x0100, 0, b.Buffer(), 18);
  ASSERT_EQ(XferStatus(r), HC_OK);
  EXPECT_EQ(XferLength(r), 18u);
  EXPECT_EQ(b.ReadPhys(b.Buffer(), 18), device.DeviceDescriptor());

  // SET_CONFIGURATION(1), then bulk OUT and back IN through the loopback.
  if (GetParam().type == ControllerType::kXhci) {
    std::vector<uint8_t> config(64);
    const uint64_t rc = b.Control(GetParam().type, 1, 0x0680, 0x0200, 0, b.Buffer() + 0x8000, 64);
    ASSERT_EQ(XferStatus(rc), HC_OK);
    EXPECT_EQ(XferStatus(b.driver->DriverCall(GetParam().type, HcOpConfigureEndpoints,
                                              {rec, b.Buffer() + 0x8000, XferLength(rc)})),
              HC_OK);
  }
  ASSERT_EQ(XferStatus(b.Control(GetParam().type, 1, 0x0900, 1, 0, 0, 0)), HC_OK);
  EXPECT_EQ(device.configuration(), 1);
  std::vector<uint8_t> out(1500);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
  b.machine.WritePhys(b.Buffer() + 0x1000, out.data(), out.size());
  const uint64_t w = b.Bulk(GetParam().type, 1, 0x02, b.Buffer() + 0x1000, static_cast<uint32_t>(out.size()));
  ASSERT_EQ(XferStatus(w), HC_OK);
  EXPECT_EQ(XferLength(w), out.size());
  EXPECT_EQ(device.BulkReceived(), out);
  const uint64_t rd = b.Bulk(GetParam().type, 1, 0x81, b.Buffer() + 0x4000, static_cast<uint32_t>(out.size()));
  ASSERT_EQ(XferStatus(rd), HC_OK);
  EXPECT_EQ(XferLength(rd), out.size());
  EXPECT_EQ(b.ReadPhys(b.Buffer() + 0x4000, out.size()), out);
}

INSTANTIATE_TEST_SUITE_P(Types, ControllerTransfers,
                         ::testing::Values(TypeCase{ControllerType::kUhci, sim::usb::Speed::kFull},
                                           TypeCase{ControllerType::kOhci, sim::usb::Speed::kFull},
                                           TypeCase{ControllerType::kEhci, sim::usb::Speed::kHigh},
                                           TypeCase{ControllerType::kXhci, sim::usb::Speed::kHigh},
                                           TypeCase{ControllerType::kXhci, sim::usb::Speed::kSuper}),
                         [](const auto& info) {
                           return std::string(sim::usb::ControllerTypeName(info.param.type)) + "_" +
                                  sim::usb::SpeedName(info.param.speed);
                         });

// A UHCI controller that keeps running after Run/Stop is cleared is not
// started: the driver waits 500 x 100 us for HCHalted, then gives up.
TEST(UhciStart, ControllerThatDoesNotHaltIsNotStarted) {
  for (const bool stuck : {false, true}) {
    UsbBoard b;
    sim::usb::UhciModel* uhci = b.bus.Uhci();
    uhci->usbcmd = 1;
    uhci->usbsts = 0;
    uhci->never_halts = stuck;
    const uint64_t t0 = b.machine.Clock().Nanoseconds();
    EXPECT_EQ(b.StartController(ControllerType::kUhci), stuck ? 0xFF : 0x00) << stuck;
    EXPECT_EQ(b.Hc(ControllerType::kUhci, HC_STATE, 4) & HC_STATE_RUNNING, stuck ? 0u : HC_STATE_RUNNING);
    if (stuck) {
      EXPECT_GE(b.machine.Clock().Nanoseconds() - t0, 50000000u);  // the whole 50 ms wait ran
      EXPECT_EQ(uhci->flbaseadd, 0u);                                 // nothing after the wait
    } else {
      EXPECT_EQ(uhci->usbcmd, 0xC1);
      EXPECT_EQ(uhci->usbintr, 4);
      EXPECT_EQ(uhci->flbaseadd, b.Hc(ControllerType::kUhci, HC_FRAME_LIST, 8));
      // Legacy support: PIRQ routing off, SMI on.
      auto& config = b.machine.Chip().pci.FunctionAt(0x1A, 0);
      EXPECT_EQ(config.Raw(0xC0, 2), 0x0010u);
    }
  }
}

// OHCI start: reset, then FSMPS = (FI - 210) * 6 / 7 and periodic start
// FI * 9 / 10 (FI = 11999 after reset: 10104 and 10799); HcControl routes
// interrupts to SMI unless the record's option bit 0x10 says otherwise.
TEST(OhciStart, FrameIntervalPeriodicStartAndControl) {
  for (const bool keep_routing_off : {false, true}) {
    UsbBoard b;
    sim::usb::OhciModel* ohci = b.bus.Ohci();
    ohci->fm_interval = 0x1234;  // whatever was there goes with the reset
    if (keep_routing_off) b.SetHc(ControllerType::kOhci, HC_OPTIONS, HC_OPT_NO_SMI_ROUTING, 4);
    ASSERT_EQ(b.StartController(ControllerType::kOhci), 0);
    EXPECT_EQ(ohci->fm_interval & 0x3FFF, 11999u);
    EXPECT_EQ((ohci->fm_interval >> 16) & 0x7FFF, 10104u);
    EXPECT_EQ(ohci->periodic_start, 10799u);
    EXPECT_EQ(ohci->control, keep_routing_off ? 0xB4u : 0x1B4u);
    EXPECT_EQ(ohci->interrupt_enable, 0xC0000042u);
    EXPECT_EQ(ohci->hcca, b.Hc(ControllerType::kOhci, HC_FRAME_LIST, 8));
  }
}

// EHCI start: the frame-list size field of USBCMD gives 1024, 512 or 256
// entries; 3 is not a size and the controller is not started (the wait
// log of the record says why). A started controller belongs to the BIOS
// through the legacy-support capability, SMIs enabled with 0x2005.
TEST(EhciStart, FrameListSizeAndLegacyOwnership) {
  struct Case {
    uint32_t field;
    uint8_t status;
    unsigned entries;
  };
  for (const Case c : {Case{0, 0, 1024}, Case{1, 0, 512}, Case{2, 0, 256}, Case{3, 0xFF, 0}}) {
    UsbBoard b;
    sim::usb::EhciModel* ehci = b.bus.Ehci();
    ehci->frame_list_size_at_reset = c.field;
    const uint64_t frames = b.Hc(ControllerType::kEhci, HC_FRAME_LIST, 8);
    b.machine.WritePhys32(frames + 4 * 1023, 0xAAAAAAAA);
    b.machine.WritePhys32(frames + 4 * 511, 0xAAAAAAAA);
    EXPECT_EQ(b.StartController(ControllerType::kEhci), c.status) << c.field;
    auto& config = b.machine.Chip().pci.FunctionAt(0x12, 2);
    auto config32 = [&](unsigned at) { return config.Raw(static_cast<uint16_t>(at), 4); };
    if (c.status == 0) {
      EXPECT_NE(b.machine.ReadPhys32(frames + 4 * (c.entries - 1)), 0xAAAAAAAAu);
      if (c.entries < 1024) {
        EXPECT_EQ(b.machine.ReadPhys32(frames + 4 * 1023), 0xAAAAAAAAu);
      }
      EXPECT_EQ(ehci->periodic_base, frames);
      EXPECT_EQ(ehci->usbcmd & 0x11, 0x11u);
      EXPECT_EQ(ehci->config_flag, 1u);
      EXPECT_NE(config32(sim::usb::EhciModel::kLegacyCapability) & (1u << 16), 0u);
      EXPECT_EQ(config32(sim::usb::EhciModel::kLegacyCapability + 4), 0x2005u);
      EXPECT_EQ(b.Hc(ControllerType::kEhci, HC_EHCI_LOG_COUNT, 4), 0u);
    } else {
      EXPECT_EQ(ehci->usbcmd & 1, 0u);
      EXPECT_EQ(config32(sim::usb::EhciModel::kLegacyCapability + 4), 0u);
      EXPECT_EQ(b.Hc(ControllerType::kEhci, HC_EHCI_LOG_COUNT, 4), 1u);
      EXPECT_EQ(b.Hc(ControllerType::kEhci, HC_EHCI_LOG, 2), 0x3008u);
    }
  }
}

// EHCI transfers that time out leave one code each in the record's log,
// at most 48 of them.
TEST(EhciLog, TimedOutTransfersAreLoggedUpToFortyEight) {
  UsbBoard b;
  ASSERT_EQ(b.StartController(ControllerType::kEhci), 0);
  const uint64_t rec = b.driver->DeviceRecord(1);
  b.driver->Write(rec + DR_ADDRESS, 9, 1);  // nobody answers at address 9
  b.driver->Write(rec + DR_SPEED, USB_SPEED_HIGH, 1);
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(XferStatus(b.Control(ControllerType::kEhci, 1, 0x0680, 0x0100, 0, b.Buffer(), 18)), 0xFF);
  EXPECT_EQ(b.Hc(ControllerType::kEhci, HC_EHCI_LOG_COUNT, 4), 48u);
  EXPECT_EQ(b.Hc(ControllerType::kEhci, HC_EHCI_LOG + 2 * 47, 2), 0x3007u);
}

// xHCI start: with global configuration bit 0x10000000 every port whose
// link is in the Compliance state (PLS = 10) is reset; without it the port
// is left alone.
TEST(XhciStart, CompliancePortsAreResetOnlyWhenThePlatformAsks) {
  for (const bool asked : {false, true}) {
    sim::usb::BootUsbOptions options;
    if (asked) options.config |= USB_CFG_XHCI_COMPLIANCE_RESET;
    UsbBoard b(options);
    sim::usb::XhciModel* xhci = b.bus.Xhci();
    sim::usb::GenericDevice device(sim::usb::Speed::kSuper);
    xhci->Plug(2, &device);
    const_cast<sim::usb::RootPort&>(xhci->Port(2)).link_state = 10;
    ASSERT_EQ(b.StartController(ControllerType::kXhci), 0);
    EXPECT_EQ(xhci->port_resets[2], asked ? 1u : 0u) << asked;
    EXPECT_EQ(xhci->port_resets[0] + xhci->port_resets[1] + xhci->port_resets[3], 0u);
    EXPECT_EQ(xhci->Port(2).link_state, asked ? 0u : 10u);
    EXPECT_EQ(xhci->config, sim::usb::XhciModel::kMaxSlots);  // MaxSlotsEnabled = MaxSlots
    EXPECT_EQ(xhci->usbcmd & 1, 1u);
  }
}

// An xHCI layout whose ring base is not 2368 bytes into its block fails the shared-area check.
TEST(XhciLayout, RingBaseOutOfPlaceFailsTheCheck) {
  UsbBoard b;
  const uint64_t data = b.Hc(ControllerType::kXhci, HC_FRAME_LIST, 8);
  b.driver->Write(data + XD_RING_BASE, b.driver->Read(data + XD_RING_BLOCK, 8) + 2368 + 64, 8);
  EXPECT_NE(b.Request({0x20})[0], 0);
}

}  // namespace
}  // namespace usbtest

namespace usbtest {
namespace {

// A connect raises the controller's interrupt; with SMI routing on, the
// model raises the USB SMI through the core's dispatcher, Quillon's handler
// of that type processes the interrupt and the connect handling enumerates
// the device, with no request from the OS side.
TEST(ControllerSmi, ConnectInterruptReachesQuillonThroughTheUsbDispatcher) {
  for (const ControllerType type : {ControllerType::kOhci, ControllerType::kEhci}) {
    UsbBoard b;
    ASSERT_EQ(b.StartController(type), 0);
    sim::usb::GenericDevice device(type == ControllerType::kEhci ? sim::usb::Speed::kHigh : sim::usb::Speed::kFull);
    b.bus.Find(type)->Plug(0, &device);
    EXPECT_GE(b.bus.Run(2), 1u) << sim::usb::ControllerTypeName(type);
    const uint64_t rec = b.driver->DeviceRecord(1);
    EXPECT_EQ(b.driver->Read(rec + DR_STATE, 1) & DR_PRESENT, DR_PRESENT) << sim::usb::ControllerTypeName(type);
    EXPECT_EQ(device.address(), 1) << sim::usb::ControllerTypeName(type);
  }
}

// xHCI wake GPIs: with global offset 1741 set, the xHCI handler is registered
// for each GPI number that is not 0xFFFFFFFF, as a bit position when
// configuration bit 0x10 is set.
TEST(ControllerSmi, XhciHandlerServesTheConfiguredGpis) {
  for (const bool as_bit : {false, true}) {
    sim::usb::BootUsbOptions options;
    if (as_bit) options.config |= USB_CFG_GPI_AS_BIT;
    UsbBoard b(options, sim::usb::UsbBusLayout(), false);
    b.SetGa(GA_XHCI_GPI_ENABLE, 1, 1);
    b.SetGa(GA_XHCI_GPI_NUMBERS + 4, 5, 4);
    ASSERT_EQ(b.core.LoadModule("Quillon"), EFI_SUCCESS);
    EXPECT_EQ(b.core.RaiseGpi(as_bit ? (1u << 5) : 5), 1u) << as_bit;
    EXPECT_EQ(b.core.RaiseGpi(as_bit ? 5 : (1u << 5)), 0u) << as_bit;
  }
}

}  // namespace
}  // namespace usbtest

namespace usbtest {
namespace {

// Global suspend (operation 22) on each type, seen on the controller's
// registers: the schedule stops, enabled ports are suspended in the type's
// own way, and the record says suspended instead of running. A controller
// that is not running is not suspended.
struct SuspendCase {
  ControllerType type;
  sim::usb::Speed speed;
  bool (*suspended)(sim::usb::UsbBus&);  // the controller's registers say suspended
};

const SuspendCase kSuspendCases[] = {
    {ControllerType::kUhci, sim::usb::Speed::kFull,
     [](sim::usb::UsbBus& bus) {  // EGSM set, Run/Stop clear, HCHalted
       auto* c = bus.Uhci();
       return (c->usbcmd & 0x9) == 0x8 && (c->usbsts & 0x20) != 0;
     }},
    {ControllerType::kOhci, sim::usb::Speed::kFull,
     [](sim::usb::UsbBus& bus) {  // HCFS = UsbSuspend, resume detect enabled
       auto* c = bus.Ohci();
       return ((c->control >> 6) & 3) == 3 && (c->interrupt_enable & 0x8) != 0;
     }},
    {ControllerType::kEhci, sim::usb::Speed::kHigh,
     [](sim::usb::UsbBus& bus) {  // the enabled port suspended, HCHalted
       auto* c = bus.Ehci();
       return c->Port(0).suspended && (c->usbsts & 0x1000) != 0;
     }},
    {ControllerType::kXhci, sim::usb::Speed::kHigh,
     [](sim::usb::UsbBus& bus) {  // the enabled port in U3, HCHalted
       auto* c = bus.Xhci();
       return c->Port(0).link_state == 3 && (c->usbsts & 1) != 0;
     }},
};

TEST(GlobalSuspend, StopsTheScheduleAndSuspendsTheEnabledPorts) {
  for (const SuspendCase& c : kSuspendCases) {
    const char* name = sim::usb::ControllerTypeName(c.type);
    UsbBoard b;
    sim::usb::GenericDevice device(c.speed);
    b.bus.Find(c.type)->Plug(0, &device);
    // Not running yet: nothing to suspend.
    EXPECT_EQ(b.driver->DriverCall(c.type, HcOpGlobalSuspend, {}), HC_FAIL) << name;
    ASSERT_EQ(b.Request({0x31, 1})[2], 0) << name;
    ASSERT_TRUE(b.bus.Find(c.type)->Port(0).enabled) << name;
    EXPECT_FALSE(c.suspended(b.bus)) << name;
    EXPECT_EQ(b.driver->DriverCall(c.type, HcOpGlobalSuspend, {}), HC_OK) << name;
    EXPECT_TRUE(c.suspended(b.bus)) << name;
    const uint64_t state = b.Hc(c.type, HC_STATE, 4);
    EXPECT_EQ(state & (HC_STATE_RUNNING | HC_STATE_SUSPENDED), HC_STATE_SUSPENDED) << name;
    // The frame counter no longer moves.
    const uint64_t frames = b.bus.Find(c.type)->FramesRun();
    b.bus.Run(5);
    EXPECT_EQ(b.bus.Find(c.type)->FramesRun(), frames) << name;
  }
}

// Operation 23 switches the controller's own routing of its interrupts to
// SMI: UHCI LEGSUP bit 4, OHCI HcControl.IR (only for a controller that has
// a controller SMI handle), EHCI USBLEGCTLSTS (0x2005 / 0), xHCI
// USBLEGCTLSTS bit 0.
struct RoutingCase {
  ControllerType type;
  uint32_t (*routing)(UsbBoard&);  // the routing bits as the controller holds them
  uint32_t on, off;
};

const RoutingCase kRoutingCases[] = {
    {ControllerType::kUhci, [](UsbBoard& b) { return b.machine.Chip().pci.FunctionAt(0x1A, 0).Raw(0xC0, 2) & 0x10u; },
     0x10, 0},
    {ControllerType::kOhci, [](UsbBoard& b) { return b.bus.Ohci()->control & 0x100u; }, 0x100, 0},
    {ControllerType::kEhci,
     [](UsbBoard& b) {
       return b.machine.Chip().pci.FunctionAt(0x12, 2).Raw(sim::usb::EhciModel::kLegacyCapability + 4, 4);
     },
     0x2005, 0},
    {ControllerType::kXhci, [](UsbBoard& b) { return b.bus.Xhci()->legctlsts & 1u; }, 1, 0},
};

TEST(SmiRouting, OperationSwitchesTheControllersOwnRoutingBits) {
  for (const RoutingCase& c : kRoutingCases) {
    const char* name = sim::usb::ControllerTypeName(c.type);
    UsbBoard b;
    ASSERT_EQ(b.StartController(c.type), 0) << name;
    EXPECT_EQ(b.driver->DriverCall(c.type, HcOpSmiRouting, {0}), HC_OK) << name;
    EXPECT_EQ(c.routing(b), c.off) << name;
    EXPECT_EQ(b.driver->DriverCall(c.type, HcOpSmiRouting, {1}), HC_OK) << name;
    EXPECT_EQ(c.routing(b), c.on) << name;
  }
  // OHCI without a controller SMI handle: refused, HcControl unchanged.
  UsbBoard b;
  ASSERT_EQ(b.StartController(ControllerType::kOhci), 0);
  b.SetHc(ControllerType::kOhci, HC_SMI_HANDLE, 0, 8);
  EXPECT_EQ(b.driver->DriverCall(ControllerType::kOhci, HcOpSmiRouting, {0}), HC_FAIL);
  EXPECT_EQ(b.bus.Ohci()->control & 0x100u, 0x100u);
}

}  // namespace
}  // namespace usbtest

namespace usbtest {
namespace {

// Each controller is a PCI function whose register window sits behind a
// BAR: software sizes it (all ones read back as ~(size - 1) with the type
// bits), the window answers only where the BAR points and only while the
// command register enables decoding (else reads are all ones), and the
// driver follows a moved BAR when it starts the controller.
struct BarCase {
  ControllerType type;
  uint32_t sized_low, sized_high;  // BAR (and upper half) after writing all ones
  uint64_t moved_to;
  unsigned id_offset, id_size;     // a register that identifies the window
  uint32_t id_value;
};

const BarCase kBarCases[] = {
    {ControllerType::kUhci, 0x0000FFE1, 0, 0xE100, 0x0C, 1, 0x40},                           // SOFMOD
    {ControllerType::kOhci, 0xFFFFF000, 0, 0xD0000000, 0x00, 4, 0x10},                       // HcRevision
    {ControllerType::kEhci, 0xFFFFFC00, 0, 0xD0001000, 0x00, 4, 0x01000020},                 // CAPLENGTH, HCIVERSION
    {ControllerType::kXhci, 0xFFFF0004, 0xFFFFFFFF, 0xD0010000, 0x00, 4, 0x01100020},        // CAPLENGTH, HCIVERSION
};

TEST(ControllerBar, SizesMovesAndDecodesOnlyWhenEnabled) {
  for (const BarCase& c : kBarCases) {
    const char* name = sim::usb::ControllerTypeName(c.type);
    UsbBoard b;
    sim::usb::HostController* hc = b.bus.Find(c.type);
    const bool io = c.type == ControllerType::kUhci;
    const uint64_t ecam = sim::layout::kPciEcamBase + (uint64_t{hc->location().device} << 15) +
                          (uint64_t{hc->location().function} << 12);
    const uint64_t bar = ecam + 0x10 + 4 * hc->BarIndex();
    auto id = [&](uint64_t base) -> uint64_t {
      return io ? b.machine.PortIn(static_cast<uint16_t>(base + c.id_offset), c.id_size)
                : b.machine.MmioRead(base + c.id_offset, c.id_size);
    };
    const uint64_t all_ones = c.id_size == 1 ? 0xFF : 0xFFFFFFFF;
    // The boot-time driver placed it where the board's plan says.
    const uint64_t planned = hc->PlannedBase();
    EXPECT_EQ(hc->RegisterBase(), planned) << name;
    EXPECT_EQ(b.Hc(c.type, HC_REG_BASE, 8), planned) << name;
    EXPECT_EQ(id(planned), c.id_value) << name;

    // Sizing.
    b.machine.MmioWrite(bar, 0xFFFFFFFFu, 4);
    if (c.sized_high) b.machine.MmioWrite(bar + 4, 0xFFFFFFFFu, 4);
    EXPECT_EQ(b.machine.MmioRead(bar, 4), c.sized_low) << name;
    if (c.sized_high) {
      EXPECT_EQ(b.machine.MmioRead(bar + 4, 4), c.sized_high) << name;
    }
    EXPECT_EQ(id(planned), all_ones) << name;  // the BAR points elsewhere now

    // Moved: the registers follow, nothing answers at the old place.
    b.machine.MmioWrite(bar, static_cast<uint32_t>(c.moved_to), 4);
    if (c.sized_high) b.machine.MmioWrite(bar + 4, 0, 4);
    EXPECT_EQ(id(c.moved_to), c.id_value) << name;
    EXPECT_EQ(id(planned), all_ones) << name;
    // The boot-time side records the move (see StaleWindowDisablesTheRuntime).
    b.SetHc(c.type, HC_REG_BASE, c.moved_to, 8);
    if (c.type == ControllerType::kXhci) {
      const uint64_t data = b.Hc(c.type, HC_FRAME_LIST, 8);
      b.driver->Write(data + XD_CAP_WINDOW, c.moved_to, 8);
      b.driver->Write(data + XD_OP_WINDOW, c.moved_to + 0x20, 8);
    }
    sim::usb::GenericDevice device(c.type == ControllerType::kEhci ? sim::usb::Speed::kHigh : sim::usb::Speed::kFull);
    hc->Plug(0, &device);
    ASSERT_EQ(b.StartController(c.type), 0) << name;
    EXPECT_EQ(b.Hc(c.type, HC_REG_BASE, 8), c.moved_to) << name;
    EXPECT_EQ(b.driver->DriverCall(c.type, HcOpPortStatus, {1, 0}) & PS_CONNECTED, PS_CONNECTED) << name;

    // Bus mastering off: the running controller works on no schedule.
    const uint16_t command = static_cast<uint16_t>(b.machine.MmioRead(ecam + 4, 2));
    b.machine.MmioWrite(ecam + 4, command & ~0x4u, 2);
    const uint64_t frames = hc->FramesRun();
    b.bus.Run(5);
    EXPECT_EQ(hc->FramesRun(), frames) << name;
    b.machine.MmioWrite(ecam + 4, command, 2);
    b.bus.Run(5);
    EXPECT_GT(hc->FramesRun(), frames) << name;

    // Decoding off: reads are all ones, writes go nowhere.
    b.machine.MmioWrite(ecam + 4, command & ~0x3u, 2);
    EXPECT_EQ(id(c.moved_to), all_ones) << name;
    EXPECT_FALSE(hc->PciFunction().BarDecodes(hc->BarIndex())) << name;
    b.machine.MmioWrite(ecam + 4, command, 2);
    EXPECT_EQ(id(c.moved_to), c.id_value) << name;
  }
}

// A record that still names the window a BAR left is refused at the next
// SMI: the range is no device's any more (it could be anything now).
TEST(ControllerBar, StaleWindowDisablesTheRuntime) {
  for (const BarCase& c : kBarCases) {
    if (c.type == ControllerType::kUhci) continue;  // I/O windows are bounded, not looked up
    UsbBoard b;
    sim::usb::HostController* hc = b.bus.Find(c.type);
    const uint64_t bar = sim::layout::kPciEcamBase + (uint64_t{hc->location().device} << 15) +
                         (uint64_t{hc->location().function} << 12) + 0x10;
    EXPECT_EQ(b.Request({0x20})[0], 0);
    b.machine.MmioWrite(bar, static_cast<uint32_t>(c.moved_to), 4);
    EXPECT_EQ(b.Request({0x20})[0], 0x20) << sim::usb::ControllerTypeName(c.type);
  }
}

}  // namespace
}  // namespace usbtest
