// boardsim usb: the board's USB controllers with Quillon started on the SMM
// core. Actions run in order on one board, then the controllers, their root
// ports and the device table are listed:
//
//   boardsim usb [ACTION...] [--json]
//     plug TYPE PORT [low|full|high|super]   a generic device on a root port (1-based);
//                                            then request 0x31/1 starts and enumerates
//     unplug TYPE PORT                       take it away (and enumerate again)
//     request BYTE...                        a request packet (hex bytes) through the request SMI
//     descriptor TYPE SLOT                   GET_DESCRIPTOR(device) of a device-table slot (request 0x2D)
//     schedule TYPE                          the controller's schedule state
//     poll TYPE SLOT                         poll the device's interrupt endpoint 0x83 (operation 14;
//                                            xHCI: endpoints configured first); reports reach the
//                                            callback table and show in the device table
//     report TYPE PORT BYTE...               the device on that port has a report to send
//     repeat TYPE on|off                     the controller's repeat timer (operations 17/16)
//     run MS                                 move the board's clock on; frames and SMIs on the way
//   TYPE is uhci, ohci, ehci or xhci.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "firmware/usb_runtime/UsbLayout.h"
#include "firmware/usb_runtime/hc/UsbHc.h"
#include "sim/board/Board.h"
#include "sim/devices/usb/GenericDevice.h"
#include "tools/boardsim/Commands.h"
#include "tools/boardsim/Output.h"
#include "tools/boardsim/Sections.h"

namespace boardsim {

namespace {

using sim::usb::ControllerType;

// Matches the word against the simulator's own controller names, so the spelling accepted here is
// the one printed in the output. On a match the comma expression stores the type and returns true;
// otherwise *type keeps its old value.
bool ParseType(const std::string& word, ControllerType* type) {
  for (ControllerType t : {ControllerType::kUhci, ControllerType::kOhci, ControllerType::kEhci, ControllerType::kXhci})
    if (word == sim::usb::ControllerTypeName(t)) return *type = t, true;
  return false;
}

// Works like ParseType, and its failure case matters: *speed is left untouched, so plug can preset
// a default and let an optional word replace it.
bool ParseSpeed(const std::string& word, sim::usb::Speed* speed) {
  for (sim::usb::Speed s : {sim::usb::Speed::kLow, sim::usb::Speed::kFull, sim::usb::Speed::kHigh, sim::usb::Speed::kSuper})
    if (word == sim::usb::SpeedName(s)) return *speed = s, true;
  return false;
}

// Prints at most n bytes, and never more than the vector holds, so a length reported by a transfer
// or read from the device table cannot run past the data.
std::string HexBytes(const std::vector<uint8_t>& bytes, size_t n) {
  std::string text;
  // Three characters and the terminator: the longest piece is a space and two digits, as in " ff".
  char b[4];
  for (size_t i = 0; i < n && i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, "%s%02x", i ? " " : "", bytes[i]);
    text += b;
  }
  return text;
}

// Collects one result line per action. Nothing is printed while the actions run, so the JSON
// output stays a single document and a usage error midway prints no results of the earlier
// actions.
struct Log {
  std::vector<std::string> lines;
  void Add(const std::string& s) { lines.push_back(s); }
};

// Returns 2 so that a caller can report the error and leave CmdUsb in one statement.
int Usage(const char* what) {
  std::fprintf(stderr, "boardsim usb: %s (see 'boardsim help')\n", what);
  return 2;
}

}  // namespace

// Works in two phases on one board: the loop consumes the words and runs the actions, then the
// final state is read back from the controllers and from the firmware's own tables in simulated
// memory. The board lives only as long as this call, so devices plugged in by one invocation are
// gone in the next.
int CmdUsb(const Args& args) {
  sim::Board board;
  // The load status is kept and shown in the listing; a failed start does not end the command
  // here.
  const EFI_STATUS entry = board.smm().LoadModule("Quillon");
  sim::usb::UsbBus& bus = board.usb();
  sim::usb::BootUsbDriver& driver = board.usb_driver();
  // Owns the plugged devices. The ports hold plain pointers to them, and unique_ptr keeps each
  // object at its address when the vector grows.
  std::vector<std::unique_ptr<sim::usb::GenericDevice>> devices;
  Log log;
  const auto& w = args.words;
  // Sends the request that starts and enumerates the controllers: a 31-byte packet, zero but for
  // its first two bytes. It runs after each plug and unplug, so the device table is current before
  // the next action.
  auto enumerate = [&] {
    std::vector<uint8_t> p(31, 0);
    p[0] = 0x31;
    p[1] = 1;
    driver.Request(p);
  };
  // The loop has no increment of its own. Each branch must advance i past exactly the words it
  // used, since the next word is read as an action.
  for (size_t i = 0; i < w.size();) {
    const std::string& action = w[i++];
    ControllerType type{};
    if (action == "plug" || action == "unplug") {
      // Two words must follow. The bounds test comes first because ParseType reads w[i] and the
      // next lines read w[i + 1].
      if (i + 1 >= w.size() || !ParseType(w[i], &type)) return Usage("plug/unplug TYPE PORT");
      // Base 0 accepts decimal, 0x hexadecimal and octal. A word that is not a number gives 0,
      // which the port check below rejects.
      const unsigned port = static_cast<unsigned>(std::strtoul(w[i + 1].c_str(), nullptr, 0));
      i += 2;
      sim::usb::HostController* hc = bus.Find(type);
      // Ports are 1-based on the command line and 0-based in the simulator, hence port - 1 from
      // here on. The null test must stay first, because PortCount is called through hc.
      if (hc == nullptr || port < 1 || port > hc->PortCount()) return Usage("no such controller or port");
      if (action == "plug") {
        // Without a speed word EHCI gets a high-speed device and the other three types, xHCI
        // included, a full-speed one.
        sim::usb::Speed speed = type == ControllerType::kEhci ? sim::usb::Speed::kHigh : sim::usb::Speed::kFull;
        // The word is consumed only if it names a speed. In "plug uhci 1 run 10", "run" does not
        // match, stays in place and becomes the next action.
        if (i < w.size() && ParseSpeed(w[i], &speed)) ++i;
        devices.push_back(std::make_unique<sim::usb::GenericDevice>(speed));
        hc->Plug(port - 1, devices.back().get());
        log.Add("plugged " + devices.back()->Describe() + " on " + sim::usb::ControllerTypeName(type) + " port " +
                std::to_string(port));
      } else {
        // Only the port lets go of the device; the object stays in devices until the command ends.
        hc->Unplug(port - 1);
        log.Add(std::string("unplugged ") + sim::usb::ControllerTypeName(type) + " port " + std::to_string(port));
      }
      enumerate();
    } else if (action == "request") {
      std::vector<uint8_t> packet;
      // Bytes are taken until a word holds a character that is neither a hex digit nor x. No
      // action name passes this test, so "request 31 1 run 5" takes two bytes and stops at "run".
      // Values are base 16 with or without 0x, and the cast keeps the low eight bits.
      while (i < w.size() && w[i].find_first_not_of("0123456789abcdefABCDEFx") == std::string::npos)
        packet.push_back(static_cast<uint8_t>(std::strtoul(w[i++].c_str(), nullptr, 16)));
      if (packet.empty()) return Usage("request BYTE...");
      // The request packet has a fixed size of 31 bytes: shorter input is padded with zeros and
      // longer input is cut.
      packet.resize(31, 0);
      // Request returns the packet as it stands afterwards, so the log can show the input next to
      // the answer; 16 and 24 bytes of them are printed.
      const std::vector<uint8_t> after = driver.Request(packet);
      log.Add("request " + HexBytes(packet, 16) + " -> " + HexBytes(after, 24));
    } else if (action == "descriptor") {
      if (i + 1 >= w.size() || !ParseType(w[i], &type)) return Usage("descriptor TYPE SLOT");
      const unsigned slot = static_cast<unsigned>(std::strtoul(w[i + 1].c_str(), nullptr, 0));
      i += 2;
      // The arguments are device record, request, index, value, buffer and length. The request
      // word packs two setup bytes: in 0x0680 the low byte 0x80 means device to host and the high
      // byte 6 is GET_DESCRIPTOR. Value 0x0100 selects descriptor type 1, the device descriptor,
      // which is 18 bytes long.
      const uint64_t r = driver.DriverCall(type, HcOpControlTransfer,
                                           {driver.DeviceRecord(slot), 0x0680, 0, 0x0100, driver.BufferPa(), 18});
      std::vector<uint8_t> d(18);
      board.machine().ReadPhys(driver.BufferPa(), d.data(), d.size());
      // One 64-bit result carries both the status and the transferred length, so a short transfer
      // prints only the bytes that arrived.
      log.Add(std::string("descriptor ") + sim::usb::ControllerTypeName(type) + " slot " + std::to_string(slot) + ": " +
              (HC_XFER_STATUS(r) == HC_OK ? HexBytes(d, HC_XFER_LENGTH(r)) : std::string("failed")));
    } else if (action == "poll") {
      if (i + 1 >= w.size() || !ParseType(w[i], &type)) return Usage("poll TYPE SLOT");
      const unsigned slot = static_cast<unsigned>(std::strtoul(w[i + 1].c_str(), nullptr, 0));
      i += 2;
      const uint64_t rec = driver.DeviceRecord(slot);
      // xHCI needs its endpoints set up before they can be polled. The configuration descriptor
      // (type 2, hence 0x0200) is read into the driver's buffer, and the next call is given that
      // same buffer and the length received, so nothing may reuse the buffer in between.
      if (type == ControllerType::kXhci) {
        const uint64_t r = driver.DriverCall(type, HcOpControlTransfer, {rec, 0x0680, 0, 0x0200, driver.BufferPa(), 255});
        driver.DriverCall(type, HcOpConfigureEndpoints, {rec, driver.BufferPa(), HC_XFER_LENGTH(r)});
      }
      driver.DriverCall(type, HcOpControlTransfer, {rec, 0x0900, 0, 1, 0, 0});  // SET_CONFIGURATION(1)
      driver.DriverCall(type, HcOpSmiRouting, {1});
      // Endpoint address 0x83 is endpoint 3 with bit 7 set, the IN direction. The device has been
      // put into configuration 1 just above, because endpoints other than 0 work only in a
      // configured device.
      const uint64_t r = driver.DriverCall(type, HcOpStartPolling, {rec, 0x83, 8, 1});
      log.Add(std::string("poll ") + sim::usb::ControllerTypeName(type) + " slot " + std::to_string(slot) + ": " +
              (r == HC_OK ? "started" : "failed"));
    } else if (action == "report") {
      if (i + 1 >= w.size() || !ParseType(w[i], &type)) return Usage("report TYPE PORT BYTE...");
      const unsigned port = static_cast<unsigned>(std::strtoul(w[i + 1].c_str(), nullptr, 0));
      i += 2;
      sim::usb::HostController* hc = bus.Find(type);
      // Besides the port range this needs a device on the port; the short circuit keeps Port from
      // being called with a bad index.
      if (hc == nullptr || port < 1 || port > hc->PortCount() || hc->Port(port - 1).device == nullptr)
        return Usage("no device on that port");
      std::vector<uint8_t> bytes;
      // Takes at most eight bytes. A ninth hex word would be left over, read as an action and
      // refused as unknown.
      while (i < w.size() && bytes.size() < 8 && w[i].find_first_not_of("0123456789abcdefABCDEFx") == std::string::npos)
        bytes.push_back(static_cast<uint8_t>(std::strtoul(w[i++].c_str(), nullptr, 16)));
      // The port's device pointer is matched by address against the owned devices, which gives
      // access to the GenericDevice that queues the report.
      for (auto& d : devices)
        if (d.get() == hc->Port(port - 1).device) d->QueueInterruptReport(bytes);
      log.Add(std::string("report ") + sim::usb::ControllerTypeName(type) + " port " + std::to_string(port) + ": " +
              HexBytes(bytes, bytes.size()));
    } else if (action == "repeat") {
      if (i + 1 >= w.size() || !ParseType(w[i], &type) || (w[i + 1] != "on" && w[i + 1] != "off"))
        return Usage("repeat TYPE on|off");
      const bool on = w[i + 1] == "on";
      i += 2;
      const uint64_t r = driver.DriverCall(type, on ? HcOpStartRepeat : HcOpStopRepeat, {});
      log.Add(std::string("repeat ") + sim::usb::ControllerTypeName(type) + (on ? " on" : " off") +
              (r == HC_OK ? "" : ": failed"));
    } else if (action == "run") {
      if (i >= w.size()) return Usage("run MS");
      const uint64_t ms = std::strtoull(w[i++].c_str(), nullptr, 0);
      const unsigned smis = bus.Run(ms);
      // After the clock has moved, interrupt processing is called once for each controller. These
      // calls are not part of the handler count, which was taken from Run before them.
      for (sim::usb::HostController* hc : bus.Controllers()) driver.DriverCall(hc->type(), HcOpProcessInterrupt, {});
      log.Add("ran " + std::to_string(ms) + " ms: " + std::to_string(smis) + " USB SMI handlers, repeat ticks " +
              std::to_string(driver.Read(driver.GlobalPa() + GA_REPEAT_TICKS, 2)));
    } else if (action == "schedule") {
      if (i >= w.size() || !ParseType(w[i], &type)) return Usage("schedule TYPE");
      ++i;
      log.Add(std::string("schedule ") + sim::usb::ControllerTypeName(type) + ": " + bus.Find(type)->ScheduleState());
    } else {
      return Usage(("unknown action '" + action + "'").c_str());
    }
  }

  // The listing.
  auto record = [&](ControllerType t, unsigned offset, unsigned width) {
    return driver.Read(driver.RecordOf(t) + offset, width);
  };
  if (args.json) {
    Json j;
    j.BeginObject().Str("quillon", StatusText(entry));
    j.BeginArray("actions");
    for (const auto& line : log.lines) j.Str("", line);
    j.EndArray().BeginArray("controllers");
    for (sim::usb::HostController* hc : bus.Controllers()) {
      const auto loc = hc->location();
      char pci[16];
      std::snprintf(pci, sizeof pci, "%02x:%02x.%x", loc.bus, loc.device, loc.function);
      j.BeginObject().Str("type", sim::usb::ControllerTypeName(hc->type())).Str("pci", pci);
      j.Str("registers", Hex(hc->RegisterBase(), 8)).Num("window", static_cast<long long>(hc->RegisterSize()));
      j.Bool("running", (record(hc->type(), HC_STATE, 4) & HC_STATE_RUNNING) != 0);
      j.Str("schedule", hc->ScheduleState()).BeginArray("ports");
      for (unsigned p = 0; p < hc->PortCount(); ++p) {
        const auto& port = hc->Port(p);
        j.BeginObject().Num("port", p + 1).Str("device", port.device ? port.device->Describe() : "");
        j.Bool("enabled", port.enabled).Num("address", port.device ? port.device->address() : 0).EndObject();
      }
      j.EndArray().EndObject();
    }
    j.EndArray().BeginArray("devices");
    const unsigned slots = static_cast<unsigned>(driver.Read(driver.GlobalPa() + GA_DEVICE_SLOTS, 1));
    // Slot 0 is skipped, so a slot count of 5 lists slots 1 to 4. The count comes from the
    // firmware's global data.
    for (unsigned s = 1; s < slots; ++s) {
      const uint64_t d = driver.DeviceRecord(s);
      if ((driver.Read(d + DR_STATE, 1) & DR_PRESENT) == 0) continue;
      j.BeginObject().Num("slot", s).Num("address", static_cast<long long>(driver.Read(d + DR_ADDRESS, 1)));
      j.Str("id", Hex(driver.Read(d + DR_VENDOR, 2), 4) + ":" + Hex(driver.Read(d + DR_PRODUCT, 2), 4));
      j.Num("controller", static_cast<long long>(driver.Read(d + DR_HC_INDEX, 1)));
      j.Num("port", static_cast<long long>(driver.Read(d + DR_PORT, 1)));
      // The whole report area is read and then cut to the stored length by HexBytes.
      std::vector<uint8_t> report(DR_REPORT_MAX);
      board.machine().ReadPhys(d + DR_REPORT, report.data(), report.size());
      j.Num("reports", static_cast<long long>(driver.Read(d + DR_REPORT_COUNT, 4)));
      j.Str("last_report", HexBytes(report, driver.Read(d + DR_REPORT_LENGTH, 1))).EndObject();
    }
    j.EndArray().EndObject().Print();
    return 0;
  }
  std::printf("Quillon: %s\n", StatusText(entry).c_str());
  for (const auto& line : log.lines) std::printf("%s\n", line.c_str());
  std::printf("\n");
  Table controllers({"controller", "pci", "registers", "running", "port", "enabled", "device"});
  for (sim::usb::HostController* hc : bus.Controllers()) {
    const auto loc = hc->location();
    char pci[16];
    std::snprintf(pci, sizeof pci, "%02x:%02x.%x", loc.bus, loc.device, loc.function);
    const bool running = (record(hc->type(), HC_STATE, 4) & HC_STATE_RUNNING) != 0;
    for (unsigned p = 0; p < hc->PortCount(); ++p) {
      const auto& port = hc->Port(p);
      // The controller's own columns are filled only in the row of its first port; further ports
      // leave them blank to read as one group.
      controllers.Row({p == 0 ? sim::usb::ControllerTypeName(hc->type()) : "", p == 0 ? pci : "",
                       p == 0 ? Hex(hc->RegisterBase(), 8) : "", p == 0 ? (running ? "yes" : "no") : "",
                       std::to_string(p + 1), port.enabled ? "yes" : "no",
                       port.device ? port.device->Describe() : "-"});
    }
  }
  controllers.Print();
  Table table({"slot", "address", "id", "controller", "port", "reports", "last report"});
  const unsigned slots = static_cast<unsigned>(driver.Read(driver.GlobalPa() + GA_DEVICE_SLOTS, 1));
  unsigned present = 0;
  // Applies the same slot range and presence test as the JSON branch; a change to one belongs in
  // the other. The rows are gathered first because the count is printed above the table.
  for (unsigned s = 1; s < slots; ++s) {
    const uint64_t d = driver.DeviceRecord(s);
    if ((driver.Read(d + DR_STATE, 1) & DR_PRESENT) == 0) continue;
    ++present;
    table.Row({std::to_string(s), std::to_string(driver.Read(d + DR_ADDRESS, 1)),
               Hex(driver.Read(d + DR_VENDOR, 2), 4) + ":" + Hex(driver.Read(d + DR_PRODUCT, 2), 4),
               std::to_string(driver.Read(d + DR_HC_INDEX, 1)), std::to_string(driver.Read(d + DR_PORT, 1)),
               std::to_string(driver.Read(d + DR_REPORT_COUNT, 4)), [&] {
                 std::vector<uint8_t> report(DR_REPORT_MAX);
                 board.machine().ReadPhys(d + DR_REPORT, report.data(), report.size());
                 return HexBytes(report, driver.Read(d + DR_REPORT_LENGTH, 1));
               }()});
  }
  std::printf("\ndevice table (%u present)\n", present);
  table.Print();
  return 0;
}

}  // namespace boardsim
