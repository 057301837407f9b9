// Periodic work of every controller type through the request interface and
// the controller models: an interrupt endpoint polled from the periodic
// schedule (operations 14 and 13) whose reports reach the completion
// routine of the callback table, and the repeat timer (17 and 16) ticking
// every 16 frames while time passes on the board's clock.
#include "tests/firmware/usb_runtime/UsbFixture.h"

namespace usbtest {
namespace {

constexpr uint8_t kReportCallback = 1;  // the default class seam's report routine
constexpr uint8_t kInterruptIn = 0x83;  // GenericDevice's interrupt endpoint

struct PeriodicCase {
  ControllerType type;
  sim::usb::Speed speed;
};

class Periodic : public ::testing::TestWithParam<PeriodicCase> {
 protected:
  // Enumerated, configured and (xHCI) with its endpoints set up; the
  // controller's interrupts routed to SMI.
  void SetUpDevice() {
    hc = b.bus.Find(type());
    hc->Plug(0, &device);
    ASSERT_EQ(b.Request({0x31, 1})[2], 0);
    rec = b.driver->DeviceRecord(1);
    ASSERT_EQ(b.driver->Read(rec + DR_STATE, 1) & DR_PRESENT, DR_PRESENT);
    if (type() == ControllerType::kXhci) {
      const uint64_t rc = b.Control(type(), 1, 0x0680, 0x0200, 0, b.Buffer(), 64);
      ASSERT_EQ(XferStatus(rc), HC_OK);
      ASSERT_EQ(b.driver->DriverCall(type(), HcOpConfigureEndpoints, {rec, b.Buffer(), XferLength(rc)}), HC_OK);
    }
    ASSERT_EQ(XferStatus(b.Control(type(), 1, 0x0900, 1, 0, 0, 0)), HC_OK);
    ASSERT_EQ(b.driver->DriverCall(type(), HcOpSmiRouting, {1}), HC_OK);
  }
  ControllerType type() const { return GetParam().type; }
  uint32_t Reports() { return static_cast<uint32_t>(b.driver->Read(rec + DR_REPORT_COUNT, 4)); }
  std::vector<uint8_t> LastReport() {
    return b.ReadPhys(rec + DR_REPORT, static_cast<size_t>(b.driver->Read(rec + DR_REPORT_LENGTH, 1)));
  }
  uint16_t Ticks() { return static_cast<uint16_t>(b.Ga(GA_REPEAT_TICKS, 2)); }

  UsbBoard b;
  sim::usb::GenericDevice device{GetParam().speed};
  sim::usb::HostController* hc = nullptr;
  uint64_t rec = 0;
};

TEST_P(Periodic, PolledEndpointDeliversEachReportToItsCompletionRoutine) {
  SetUpDevice();
  ASSERT_EQ(b.driver->DriverCall(type(), HcOpStartPolling, {rec, kInterruptIn, 8, kReportCallback}), HC_OK);
  // The same endpoint twice is refused, and so are an OUT endpoint and (xHCI)
  // one the configuration gave no transfer ring.
  EXPECT_EQ(b.driver->DriverCall(type(), HcOpStartPolling, {rec, kInterruptIn, 8, kReportCallback}), HC_FAIL);
  EXPECT_EQ(b.driver->DriverCall(type(), HcOpStartPolling, {rec, 0x02, 8, kReportCallback}), HC_FAIL);
  if (type() == ControllerType::kXhci) {
    EXPECT_EQ(b.driver->DriverCall(type(), HcOpStartPolling, {rec, 0x85, 8, kReportCallback}), HC_FAIL);
  }
  b.bus.Run(20);
  EXPECT_EQ(Reports(), 0u);  // the device NAKs: nothing completes

  device.QueueInterruptReport({0x02, 0x00, 0x04, 0, 0, 0, 0, 0});
  device.QueueInterruptReport({0x00, 0x00, 0x05, 0x06, 0, 0, 0, 0});
  device.QueueInterruptReport({0x00, 0x00, 0x00});  // a short report
  b.bus.Run(20);
  EXPECT_EQ(device.PendingReports(), 0u);
  EXPECT_EQ(Reports(), 3u);
  EXPECT_EQ(LastReport(), (std::vector<uint8_t>{0x00, 0x00, 0x00}));

  // A report that completes while the driver works on a control transfer
  // (the controller catches up at the transfer's first register access)
  // still reaches its routine.
  device.QueueInterruptReport({0x00, 0x00, 0x07, 0, 0, 0, 0, 0});
  b.machine.Clock().AdvanceMs(3);
  ASSERT_EQ(XferStatus(b.Control(type(), 1, 0x0680, 0x0100, 0, b.Buffer(), 18)), HC_OK);
  b.bus.Run(20);
  EXPECT_EQ(Reports(), 4u);
  EXPECT_EQ(LastReport(), (std::vector<uint8_t>{0x00, 0x00, 0x07, 0, 0, 0, 0, 0}));

  // Stopped: the endpoint is no longer visited.
  ASSERT_EQ(b.driver->DriverCall(type(), HcOpStopPolling, {rec}), HC_OK);
  device.QueueInterruptReport({0x01, 0, 0, 0, 0, 0, 0, 0});
  b.bus.Run(20);
  EXPECT_EQ(device.PendingReports(), 1u);
  EXPECT_EQ(Reports(), 4u);
}

// UHCI, OHCI and EHCI interrupt at the end of each period (a timer
// descriptor in the periodic schedule); xHCI ticks are counted from its
// micro-frame index when its interrupts are processed, so the test also
// runs interrupt processing (operation 5) as an SMI of any kind would.
TEST_P(Periodic, RepeatTimerTicksEverySixteenFramesUntilStopped) {
  SetUpDevice();
  auto run = [&](uint64_t ms) {
    b.bus.Run(ms);
    EXPECT_EQ(b.driver->DriverCall(type(), HcOpProcessInterrupt, {}), HC_OK);
  };
  run(50);
  EXPECT_EQ(Ticks(), 0u);
  ASSERT_EQ(b.driver->DriverCall(type(), HcOpStartRepeat, {}), HC_OK);
  run(160);
  EXPECT_GE(Ticks(), 9u);
  EXPECT_LE(Ticks(), 10u);
  // A polled endpoint and the timer share the schedule.
  ASSERT_EQ(b.driver->DriverCall(type(), HcOpStartPolling, {rec, kInterruptIn, 8, kReportCallback}), HC_OK);
  device.QueueInterruptReport({0x00, 0x00, 0x04, 0, 0, 0, 0, 0});
  const uint16_t before = Ticks();
  run(32);
  EXPECT_EQ(Reports(), 1u);
  EXPECT_GE(Ticks(), before + 1u);
  ASSERT_EQ(b.driver->DriverCall(type(), HcOpStopRepeat, {}), HC_OK);
  const uint16_t stopped = Ticks();
  run(100);
  EXPECT_EQ(Ticks(), stopped);
}

// However the board's clock is moved on (here with no register access and
// no bus run), the running controller works its schedule once per frame
// and its SMI comes from the frame event.
TEST_P(Periodic, ScheduleRunsOncePerFrameAsTheClockMoves) {
  SetUpDevice();
  ASSERT_EQ(b.driver->DriverCall(type(), HcOpStartPolling, {rec, kInterruptIn, 8, kReportCallback}), HC_OK);
  const uint64_t frames = hc->FramesRun();
  b.machine.Clock().AdvanceMs(25);
  EXPECT_EQ(hc->FramesRun(), frames + 25);
  device.QueueInterruptReport({0x00, 0x00, 0x04, 0, 0, 0, 0, 0});
  b.machine.Clock().AdvanceMs(5);
  EXPECT_EQ(device.PendingReports(), 0u);
  EXPECT_EQ(Reports(), 1u);
  // Stopped controllers have no frame events.
  ASSERT_EQ(b.driver->DriverCall(type(), HcOpStop, {}), HC_OK);
  const uint64_t stopped = hc->FramesRun();
  b.machine.Clock().AdvanceMs(25);
  EXPECT_EQ(hc->FramesRun(), stopped);
}

// A polling entry sits in memory the OS side can write: a device record
// address moved onto SMRAM there is dropped, and no report is written into SMRAM.
TEST_P(Periodic, PollingEntryMovedOntoSmramIsDroppedUnused) {
  SetUpDevice();
  ASSERT_EQ(b.driver->DriverCall(type(), HcOpStartPolling, {rec, kInterruptIn, 8, kReportCallback}), HC_OK);
  const uint64_t entry = b.Hc(type(), HC_TRANSFER_AREA, 8) + HC_POLL_AREA + PE_DEVICE;
  ASSERT_EQ(b.driver->Read(entry, 8), rec);
  const auto before = b.SmramSnapshot();
  b.driver->Write(entry, b.machine.SmramBase() + 0x100000, 8);
  device.QueueInterruptReport({0x00, 0x00, 0x04, 0, 0, 0, 0, 0});
  b.bus.Run(20);
  EXPECT_TRUE(b.SmramUntouched(before));
  EXPECT_EQ(Reports(), 0u);
  EXPECT_EQ(b.Request({0x20})[0], 0);  // the runtime serves on
}

INSTANTIATE_TEST_SUITE_P(Types, Periodic,
                         ::testing::Values(PeriodicCase{ControllerType::kUhci, sim::usb::Speed::kFull},
                                           PeriodicCase{ControllerType::kOhci, sim::usb::Speed::kLow},
                                           PeriodicCase{ControllerType::kEhci, sim::usb::Speed::kHigh},
                                           PeriodicCase{ControllerType::kXhci, sim::usb::Speed::kHigh}),
                         [](const auto& info) { return std::string(sim::usb::ControllerTypeName(info.param.type)); });

}  // namespace
}  // namespace usbtest
