/*
 * Drives the shared timekeeping, port changes and PCI setup of the controller models. KeepTime
 * schedules one event for the next frame boundary; the event runs the due frames through CatchUp,
 * offers a pending SMI to the sink and schedules again. Register accesses enter the same CatchUp,
 * so last_frame_ns_ is the one record of how far time has been consumed. SetupFunction must come
 * before anything that uses function_, which is null until then.
 */
#include "sim/devices/usb/HostController.h"

namespace sim::usb {

namespace {
constexpr uint64_t kFrameNs = 1000000;
constexpr uint64_t kMaxCatchUpFrames = 64;  // an idle controller does not replay hours of frames
}  // namespace

const char* ControllerTypeName(ControllerType type) {
  switch (type) {
    case ControllerType::kUhci: return "uhci";
    case ControllerType::kOhci: return "ohci";
    case ControllerType::kEhci: return "ehci";
    case ControllerType::kXhci: return "xhci";
  }
  return "?";
}

HostController::HostController(Machine& machine, ControllerType type, PciLocation location, unsigned ports)
    : machine_(machine), type_(type), location_(location), ports_(ports) {
  last_frame_ns_ = machine.Clock().Nanoseconds();
}

HostController::~HostController() {
  // The scheduled callback captures this, so it must not outlive the object.
  if (frame_event_ != 0) machine_.Clock().Cancel(frame_event_);
}

void ControllerFunction::AfterWrite(uint16_t, unsigned) { hc_.KeepTime(); }

void HostController::KeepTime() {
  if (frame_event_ != 0 || !Running() || !MastersBus()) return;
  frame_event_ = machine_.Clock().ScheduleAt(last_frame_ns_ + kFrameNs, [this] { OnFrameEvent(); });
}

void HostController::OnFrameEvent() {
  // Cleared first, because KeepTime schedules nothing while an event id is set.
  frame_event_ = 0;
  CatchUp();
  // The sink does not clear the flag here; until TakeSmi does, each later frame event outside SMM
  // calls the sink again.
  if (smi_pending_ && smi_sink_ && !machine_.InSmm()) smi_sink_();
  KeepTime();
}

void HostController::SetupFunction(uint16_t vendor, uint16_t device_id, uint32_t class_code, unsigned bar,
                                   uint64_t window, uint64_t planned_base) {
  function_ = &machine_.Add<ControllerFunction>(*this, vendor, device_id, class_code);
  bar_ = bar;
  register_size_ = window;
  planned_base_ = planned_base;
  machine_.Chip().pci.Attach(location_.device, location_.function, *function_);
}

std::vector<uint8_t> HostController::DevicePath() const {
  std::vector<uint8_t> path = {2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0,  // PciRoot(0x0)
                               1, 1, 6,  0, location_.function, location_.device,  // Pci(dev,fn)
                               0x7F, 0xFF, 4, 0};
  return path;
}

void HostController::Plug(unsigned index, UsbDevice* device) {
  RootPort& p = ports_.at(index);
  p.device = device;
  p.connected = device != nullptr;
  // The port starts disabled, so DeviceAt does not find the device until the port is enabled.
  p.enabled = false;
  p.connect_change = true;
  if (device) device->BusReset();
  OnPortChange(index);
}

void HostController::Unplug(unsigned index) {
  RootPort& p = ports_.at(index);
  const bool was = p.connected;
  p.device = nullptr;
  p.connected = false;
  if (p.enabled) p.enable_change = true;
  p.enabled = false;
  // Unplugging an empty port reports no new change but keeps one not yet acknowledged.
  p.connect_change = p.connect_change || was;
  OnPortChange(index);
}

UsbDevice* HostController::DeviceAt(uint8_t address) {
  // IsPortReady goes first because it rules out a null device. If two devices share an address,
  // the lower port wins.
  for (RootPort& p : ports_)
    if (IsPortReady(p) && p.device->address() == address) return p.device;
  return nullptr;
}

void HostController::CatchUp() {
  if (catching_up_) return;
  catching_up_ = true;
  const uint64_t now = machine_.Clock().Nanoseconds();
  uint64_t frames = (now - last_frame_ns_) / kFrameNs;
  if (frames > kMaxCatchUpFrames) {
    // After 100.4 ms idle, 100 frames are due: 36 are skipped, 64 run, and the 0.4 ms remainder
    // counts towards the next frame.
    last_frame_ns_ += (frames - kMaxCatchUpFrames) * kFrameNs;
    frames = kMaxCatchUpFrames;
  }
  for (uint64_t i = 0; i < frames; ++i) {
    // Time is consumed even when the frame is not run, so a stopped controller builds up no
    // backlog.
    last_frame_ns_ += kFrameNs;
    // Schedules live in memory: without bus mastering nothing runs.
    if (Running() && MastersBus()) {
      RunFrame();
      ++frames_run_;
    }
  }
  catching_up_ = false;
}

}  // namespace sim::usb
