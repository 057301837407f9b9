// boardsim fan: the fan control items (group 0x04) through the host, with
// readable names, and what the EC and hardware monitor now hold.
//
//   boardsim fan [--json]                         show everything
//   boardsim fan mode FAN auto|pwm|dc             control mode (persisted)
//   boardsim fan low-speed FAN on|off [pwm|dc]    low-speed switch and output mode
//   boardsim fan sources HEADER SOURCE...         temperature sources of a header
//   boardsim fan curve PORT A:B A:B A:B [A:B]     EC fan curve (first:second value per point)
//   boardsim fan ec PORT step-up|step-down N      EC fan step units
//   boardsim fan ec PORT rpm-mode|fan-off on|off
//   boardsim fan ec PORT tolerance N M            first and second RPM tolerance
//   boardsim fan feed gpu|dram CELSIUS            temperature forwarded to the EC
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugin/core/ItemRecords.h"
#include "tools/boardsim/Commands.h"
#include "tools/boardsim/Output.h"
#include "tools/boardsim/Sections.h"

namespace boardsim {

namespace {

// Ties one command-line fan to its item IDs. Show reads every item here, while CmdFan sets only
// mode_item and low_speed_item.
struct FanRow {
  const char* key;   // command-line name
  const char* name;  // as the catalogue names the setting
  DWORD mode_item;   // "ZelkAerixSetupData" control mode
  // Only read, to report the output mode. The CPU fan's item numbers its modes differently, which
  // PwmDc corrects.
  DWORD pwm_dc_item;
  DWORD low_speed_item;  // 0: none
  uint8_t low_speed_bit;  // in Super I/O LDN 0x0D register 0xE1
};
// Table order is display order. The CPU row's 0x04060018 is also written out in PwmDc, so the two
// must change together. A row without a low-speed switch needs zero in both last fields: the item
// is tested by Show and CmdFan, the bit by LowSpeedSwitch.
const FanRow kFans[] = {
    {"cpu", "CPU Fan", 0x04070010, 0x04060018, 0x040D001D, 0x02},
    {"sys", "SYS Fan", 0x04070070, 0x04070078, 0x040D007D, 0x01},
    {"aux0", "AUX0 Fan", 0x04070060, 0x04070068, 0x040D006D, 0x04},
    {"aux1", "AUX1 Fan", 0x04070050, 0x04070058, 0x040D005D, 0x08},
    {"aux2", "AUX2 Fan", 0x04070040, 0x04070048, 0x040D004D, 0x10},
    {"aux3", "AUX3 Fan", 0x04070030, 0x04070038, 0x040D003D, 0x20},
    {"aux4", "AUX4 Fan", 0x04070000, 0x04070008, 0, 0},
};

// An extension port has two numbers: host_code opens the buffers sent through the host, and ec_fan
// selects the registers that Show reads straight from the EC. Mixing them up addresses the wrong
// thing.
struct PortRow {
  const char* key;
  const char* name;
  DWORD host_code;
  uint8_t ec_fan;
  DWORD pwm_dc_item;
};
const PortRow kPorts[] = {
    {"1p1", "Chassis Fan 1P1", 0xE0, 0x20, 0x040700F0},
    {"1p2", "Chassis Fan 1P2", 0xE1, 0x21, 0x040700F2},
    {"1p3", "Chassis Fan 1P3", 0xE2, 0x22, 0x040700F4},
};

// Fan indexes of the source lists (the board's header table).
const char* const kHeaders[] = {"CPU Fan", "Chassis Fan 1", "Chassis Fan 1P1", "Chassis Fan 1P2", "Chassis Fan 1P3",
                                "Chassis Fan 2", "Chassis Fan 3", "Chassis Fan 4", "Chassis Fan 5", "AIO Pump"};
// Ten entries, so valid indexes are 0 to 9; CmdFan prints a note for 0 and for anything from 10
// up.
constexpr DWORD kHeaderCount = sizeof(kHeaders) / sizeof(kHeaders[0]);

struct SourceRow {
  const char* key;
  DWORD item;
};
// "gpu" and "dram" are the same items as kGpuFeed and kDramFeed, so a header can be given the
// temperatures that "fan feed" sets.
const SourceRow kSources[] = {
    {"cpu", 0x06030012},      {"package", 0x06030015},  {"motherboard", 0x06030020}, {"vrm", 0x06030021},
    {"chipset1", 0x06030022}, {"chipset2", 0x06030023}, {"tsensor", 0x06030024},     {"gpu", 0x0406002C},
    {"dram", 0x0406002D},
};

// A get takes the header index in Value and returns the list in the buffer; a set takes the header
// as the buffer's first word.
constexpr DWORD kMultiSource = 0x040D002B;
constexpr DWORD kCurve = 0x04060021;
constexpr DWORD kGpuFeed = 0x0406002C, kDramFeed = 0x0406002D;
// Closes the source list in a set.
constexpr DWORD kEnd = 0xFFFFFFFF;

// Indexed by the item's value, with the same numbers that "fan mode" sends: 0 auto, 1 PWM, 2 DC.
const char* const kControlModes[] = {"auto (detect)", "PWM", "DC"};

// Lets the commands use item IDs where the host wants registration indexes. It keeps a reference
// to the LoadedBoard, which must outlive it, and a copy of the IDs and names taken at
// construction, so build it only after LoadPlugin has succeeded.
class Fans {
 public:
  explicit Fans(LoadedBoard& loaded) : loaded_(loaded) {
    for (size_t i = 0; i < loaded.host.Items().size(); ++i) {
      ITEM_DESCRIPTOR d{};
      loaded.host.Describe(i, &d);
      ids_.push_back(d.ItemId);
      // A null name is kept as an empty string, which Name later replaces with the hex ID.
      names_.push_back(d.Name ? d.Name : "");
    }
  }
  // The position in ids_ equals the host's registration index, because the constructor adds one
  // entry per item in order. The first match wins, and -1 means the ID is not registered.
  long Index(DWORD id) const {
    for (size_t i = 0; i < ids_.size(); ++i)
      if (ids_[i] == id) return static_cast<long>(i);
    return -1;
  }
  std::string Name(DWORD id) const {
    const long i = Index(id);
    return i < 0 || names_[i].empty() ? Hex(id) : names_[i];
  }
  // The value argument is an input for items that need a selector, such as the header index of
  // kMultiSource. For an ID that is not registered the host is not called and the record comes
  // back as filled in here.
  ITEM_VALUE Get(DWORD id, DWORD value = 0, void* buffer = nullptr, DWORD size = 0) {
    ITEM_VALUE v{};
    v.Value = value;
    v.Buffer = buffer;
    v.BufferSize = size;
    const long i = Index(id);
    if (i >= 0) loaded_.host.Get(static_cast<size_t>(i), &v);
    return v;
  }
  // Returns the whole record so that Report can show the status the host left in it. Items with
  // structured input take it through the buffer and get 0 as value.
  ITEM_VALUE Set(DWORD id, DWORD value, DWORD flags, void* buffer = nullptr, DWORD size = 0) {
    ITEM_VALUE v{};
    v.Value = value;
    v.Flags = flags;
    v.Buffer = buffer;
    v.BufferSize = size;
    const long i = Index(id);
    if (i >= 0) loaded_.host.Set(static_cast<size_t>(i), &v);
    return v;
  }
  // Returns the item IDs feeding one header, or an empty list when the get does not end as done.
  std::vector<DWORD> Sources(DWORD header) {
    DWORD words[17] = {};
    const ITEM_VALUE v = Get(kMultiSource, header, words, sizeof words);
    std::vector<DWORD> out;
    if (v.Status != kStatusDone) return out;
    // BufferSize is read after the call as the number of bytes returned, so 12 gives three IDs.
    // The limit of 16 keeps the loop inside the 17-word array whatever size comes back.
    for (DWORD i = 0; i < v.BufferSize / 4 && i < 16; ++i) out.push_back(words[i]);
    return out;
  }
  // Bypasses the host, so the caller sees the registers themselves and not the plug-in's report of
  // them.
  sim::devices::EmbeddedController& Ec() { return loaded_.board.devices().ec; }
  // The low-speed switch as the Super I/O holds it.
  std::string LowSpeedSwitch(const FanRow& f) {
    if (f.low_speed_bit == 0) return "-";
    // Each fan owns one bit of the shared register: a value of 0x06 means on for cpu (0x02) and
    // aux0 (0x04) and off for the others.
    return (loaded_.board.devices().sio.Register(0x0D, 0xE1) & f.low_speed_bit) ? "on" : "off";
  }

 private:
  LoadedBoard& loaded_;
  std::vector<DWORD> ids_;
  std::vector<std::string> names_;
};

// The equals-default bit is only extra information, so it is masked off before the comparison; a
// value that happens to be the default still counts as done.
bool Done(const ITEM_VALUE& v) { return (v.Status & ~kStatusEqualsDefault) == kStatusDone; }

// Mode reports: the CPU fan gives 0/1, the others 1/2 (first mode PWM).
std::string PwmDc(DWORD item, const ITEM_VALUE& v) {
  if (!Done(v)) return "-";
  // Shifts the CPU fan onto the others' numbering: its 0 becomes 1 (PWM) and its 1 becomes 2 (DC).
  // An unknown mode is printed from the unshifted v.Value, as the item gave it.
  const DWORD mode = item == 0x04060018 ? v.Value + 1 : v.Value;
  return mode == 1 ? "PWM" : mode == 2 ? "DC" : Hex(v.Value);
}

std::string Control(const ITEM_VALUE& v) {
  if (!Done(v)) return "-";
  // The bound protects the three-entry array; a value of 3 or more is shown in hex.
  return v.Value < 3 ? kControlModes[v.Value] : Hex(v.Value);
}

// Any nonzero value reads as PWM, matching the second input byte that "fan low-speed" sends (1 for
// pwm, 0 for dc).
std::string LowSpeed(const ITEM_VALUE& v) {
  if (!Done(v)) return "unavailable";
  return v.Value ? "PWM pin" : "DC pin";
}

std::string SourceNames(Fans& fans, const std::vector<DWORD>& sources) {
  std::string out;
  for (DWORD id : sources) out += (out.empty() ? "" : ", ") + fans.Name(id);
  return out.empty() ? "(none set)" : out;
}

// Prints the same state as one JSON object or as tables. Modes, source lists and forwarded
// temperatures come from gets through the host; the low-speed switch and the port settings are
// read from the simulated chips. A failed get becomes a placeholder in the output and does not
// change the result, which is 0.
int Show(Fans& fans, const Args& args) {
  if (args.json) {
    Json json;
    json.BeginObject().BeginArray("headers");
    for (const FanRow& f : kFans) {
      json.BeginObject().Str("fan", f.key).Str("name", f.name);
      json.Str("control_mode", Control(fans.Get(f.mode_item)));
      json.Str("pwm_dc", PwmDc(f.pwm_dc_item, fans.Get(f.pwm_dc_item)));
      // aux4 has no such item, so its object lacks both keys, while the text table prints "-" in
      // those columns.
      if (f.low_speed_item) {
        json.Str("mode_pin", LowSpeed(fans.Get(f.low_speed_item)));
        json.Str("low_speed_switch", fans.LowSpeedSwitch(f));
      }
      json.EndObject();
    }
    json.EndArray().BeginArray("source_lists");
    for (DWORD h = 0; h < kHeaderCount; ++h) {
      json.BeginObject().Num("index", h).Str("header", kHeaders[h]).BeginArray("sources");
      // The empty key adds a plain array element. A header without sources gives an empty array
      // here, not the "(none set)" of the table.
      for (DWORD id : fans.Sources(h)) json.Str("", fans.Name(id));
      json.EndArray().EndObject();
    }
    json.EndArray().BeginArray("ec_ports");
    for (const PortRow& p : kPorts) {
      auto& ec = fans.Ec();
      json.BeginObject().Str("port", p.key).Str("name", p.name).Str("pwm_dc", PwmDc(p.pwm_dc_item, fans.Get(p.pwm_dc_item)));
      json.Num("step_up", ec.FanRegister(p.ec_fan, 0x55)).Num("step_down", ec.FanRegister(p.ec_fan, 0x56));
      // Register 0x5A holds both switches: bit 0x02 is RPM mode and bit 0x08 is fan-off, so 0x0A
      // means both are on.
      json.Bool("rpm_mode", ec.FanRegister(p.ec_fan, 0x5A) & 0x02).Bool("fan_off", ec.FanRegister(p.ec_fan, 0x5A) & 0x08);
      // Each tolerance spans two registers, high byte first: 0x01 in 0x51 and 0x2C in 0x52 give
      // 300.
      json.Num("tolerance_1", ec.FanRegister(p.ec_fan, 0x51) << 8 | ec.FanRegister(p.ec_fan, 0x52));
      json.Num("tolerance_2", ec.FanRegister(p.ec_fan, 0x53) << 8 | ec.FanRegister(p.ec_fan, 0x54));
      json.BeginArray("curve");
      // CurvePoints pairs hold the second value before the first, so they are swapped to print in
      // the order the command line takes them.
      for (const auto& [point, values] : ec.CurvePoints(p.ec_fan))
        json.BeginObject().Num("point", point).Num("first", values.second).Num("second", values.first).EndObject();
      json.EndArray().EndObject();
    }
    json.EndArray();
    for (DWORD feed : {kGpuFeed, kDramFeed}) {
      const ITEM_VALUE v = fans.Get(feed);
      // Raw writes the text unquoted, so the temperature is a JSON number, or null when the get is
      // not done.
      json.Raw(feed == kGpuFeed ? "gpu_temperature" : "dram_temperature", Done(v) ? std::to_string(v.Value) : "null");
    }
    json.EndObject().Print();
    return 0;
  }
  std::printf("== fan headers\n");
  Table headers({"Fan", "Control mode", "PWM/DC", "Mode pin", "Low-speed switch"});
  for (const FanRow& f : kFans)
    headers.Row({f.name, Control(fans.Get(f.mode_item)), PwmDc(f.pwm_dc_item, fans.Get(f.pwm_dc_item)),
                 f.low_speed_item ? LowSpeed(fans.Get(f.low_speed_item)) : "-", fans.LowSpeedSwitch(f)});
  headers.Print();
  std::printf("\n== temperature sources (AERIX Multi Source Switch)\n");
  Table sources({"Index", "Header", "Sources"});
  for (DWORD h = 0; h < kHeaderCount; ++h) sources.Row({std::to_string(h), kHeaders[h], SourceNames(fans, fans.Sources(h))});
  sources.Print();
  std::printf("\n== EC-driven extension ports (as the EC holds them)\n");
  Table ports({"Port", "PWM/DC", "Step up", "Step down", "RPM mode", "Tolerance", "Fan-off", "Curve (first:second)"});
  for (const PortRow& p : kPorts) {
    auto& ec = fans.Ec();
    std::string curve;
    // Same swap as in the JSON branch, so a printed point can be typed back as A:B.
    for (const auto& [point, values] : ec.CurvePoints(p.ec_fan))
      curve += (curve.empty() ? "" : " ") + std::to_string(values.second) + ":" + std::to_string(values.first);
    const uint8_t control = ec.FanRegister(p.ec_fan, 0x5A);
    ports.Row({p.name, PwmDc(p.pwm_dc_item, fans.Get(p.pwm_dc_item)), std::to_string(ec.FanRegister(p.ec_fan, 0x55)),
               std::to_string(ec.FanRegister(p.ec_fan, 0x56)), control & 0x02 ? "on" : "off",
               std::to_string(ec.FanRegister(p.ec_fan, 0x51) << 8 | ec.FanRegister(p.ec_fan, 0x52)) + " / " +
                   std::to_string(ec.FanRegister(p.ec_fan, 0x53) << 8 | ec.FanRegister(p.ec_fan, 0x54)),
               control & 0x08 ? "on" : "off", curve.empty() ? "-" : curve});
  }
  ports.Print();
  std::printf("\n== temperatures forwarded to the EC\n");
  for (DWORD feed : {kGpuFeed, kDramFeed}) {
    const ITEM_VALUE v = fans.Get(feed);
    std::printf("%-17s %s\n", fans.Name(feed).c_str(), Done(v) ? (std::to_string(v.Value) + " °C").c_str() : "not set");
  }
  return 0;
}

// Returns 2 so that a caller can print the help and leave with the usage exit code in one
// statement.
int Usage() {
  std::fprintf(stderr,
               "usage: boardsim fan [--json]\n"
               "       boardsim fan mode cpu|sys|aux0..aux4 auto|pwm|dc\n"
               "       boardsim fan low-speed cpu|sys|aux0..aux3 on|off [pwm|dc]\n"
               "       boardsim fan sources HEADER SOURCE...   (HEADER 1-9; SOURCE cpu package motherboard vrm\n"
               "                                                chipset1 chipset2 tsensor gpu dram, or an item ID)\n"
               "       boardsim fan curve 1p1|1p2|1p3 A:B A:B A:B [A:B]\n"
               "       boardsim fan ec 1p1|1p2|1p3 step-up N | step-down N | rpm-mode on|off | fan-off on|off |\n"
               "                                    tolerance N M\n"
               "       boardsim fan feed gpu|dram CELSIUS\n");
  return 2;
}

bool Number(const std::string& text, DWORD* out) {
  char* end = nullptr;
  // Base 0 accepts decimal, 0x hex and leading-zero octal, so "010" is 8.
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  // An empty text needs its own test, because strtoul then stops at the terminator just as it does
  // after a full number. On failure *out is left alone.
  if (text.empty() || *end != '\0') return false;
  *out = static_cast<DWORD>(v);
  return true;
}

bool OnOff(const std::string& text, DWORD* out) {
  if (text != "on" && text != "off") return false;
  *out = text == "on" ? 1 : 0;
  return true;
}

// The pointer refers to a static table row and stays valid; an unknown key gives null, which
// callers turn into Usage.
const FanRow* FindFan(const std::string& key) {
  for (const FanRow& f : kFans)
    if (key == f.key) return &f;
  return nullptr;
}
const PortRow* FindPort(const std::string& key) {
  for (const PortRow& p : kPorts)
    if (key == p.key) return &p;
  return nullptr;
}

// The set has already run when its result is passed in, so the state Show prints is the one after
// the set. The exit code follows the set alone: 0 when done, 1 otherwise.
int Report(Fans& fans, const char* what, const ITEM_VALUE& v, const Args& args) {
  std::printf("%s: %s\n\n", what, ItemStatusName(v.Status).c_str());
  Show(fans, args);
  return Done(v) ? 0 : 1;
}

}  // namespace

// Exit codes are 0 for done, 1 when the plug-in does not load or the set is not done, and 2 for
// wrong usage. Each branch checks its words before its Set, so a usage error leaves the items
// untouched.
int CmdFan(const Args& args) {
  const std::vector<std::string>& w = args.words;
  LoadedBoard loaded(args);
  if (!LoadPlugin(loaded, args)) return 1;
  Fans fans(loaded);
  if (w.empty()) return Show(fans, args);
  const std::string& op = w[0];

  if (op == "mode" && w.size() == 3) {
    const FanRow* fan = FindFan(w[1]);
    // 3 is not a mode; it marks an unknown word for the test below.
    DWORD mode = w[2] == "auto" ? 0 : w[2] == "pwm" ? 1 : w[2] == "dc" ? 2 : 3;
    if (fan == nullptr || mode == 3) return Usage();
    // The only set here that asks for persistence; the others pass 0 as flags.
    return Report(fans, "set control mode", fans.Set(fan->mode_item, mode, kSetPersist), args);
  }
  if (op == "low-speed" && (w.size() == 3 || w.size() == 4)) {
    const FanRow* fan = FindFan(w[1]);
    DWORD on = 0;
    if (fan == nullptr || fan->low_speed_item == 0 || !OnOff(w[2], &on)) return Usage();
    // Two bytes: the switch, then the output mode with 1 for PWM and 0 for DC. "on dc" gives {1,
    // 0}, and leaving the mode out selects PWM.
    uint8_t input[2] = {static_cast<uint8_t>(on), static_cast<uint8_t>(w.size() == 4 && w[3] == "dc" ? 0 : 1)};
    // An unknown word has been taken as PWM above, so it must be rejected before the set.
    if (w.size() == 4 && w[3] != "pwm" && w[3] != "dc") return Usage();
    return Report(fans, "set low-speed switch", fans.Set(fan->low_speed_item, 0, 0, input, sizeof input), args);
  }
  if (op == "sources" && w.size() >= 3) {
    DWORD header = 0;
    if (!Number(w[1], &header)) return Usage();
    // Buffer layout: the header index, the source item IDs, then kEnd.
    std::vector<DWORD> words = {header};
    for (size_t i = 2; i < w.size(); ++i) {
      DWORD id = 0;
      for (const SourceRow& s : kSources)
        if (w[i] == s.key) id = s.item;
      // Known keys are tried first; id still being 0 means none matched, and the word must then be
      // a numeric item ID.
      if (id == 0 && !Number(w[i], &id)) return Usage();
      words.push_back(id);
    }
    words.push_back(kEnd);
    // "sources 1 cpu gpu" sends {1, 0x06030012, 0x0406002C, 0xFFFFFFFF}, which is 16 bytes.
    const ITEM_VALUE v = fans.Set(kMultiSource, 0, 0, words.data(), static_cast<DWORD>(4 * words.size()));
    // Only a note to the user: the set has been sent by now and its status is still reported.
    if (header == 0 || header >= kHeaderCount)
      std::printf("header %u: no source list can be set there (the plug-in ignores it)\n", header);
    return Report(fans, "set temperature sources", v, args);
  }
  if (op == "curve" && (w.size() == 5 || w.size() == 6)) {
    const PortRow* port = FindPort(w[1]);
    if (port == nullptr) return Usage();
    // The words "curve" and the port are not points, so 5 or 6 words give 3 or 4 points.
    const DWORD points = static_cast<DWORD>(w.size() - 2);
    // The buffer is ten words for either length; with three points the zeros in words 8 and 9 stay
    // in place of the fourth.
    std::vector<DWORD> words(10, 0);
    words[0] = port->host_code;
    words[1] = points;
    for (DWORD i = 0; i < points; ++i) {
      const size_t colon = w[2 + i].find(':');
      DWORD first = 0, second = 0;
      if (colon == std::string::npos || !Number(w[2 + i].substr(0, colon), &first) ||
          !Number(w[2 + i].substr(colon + 1), &second))
        return Usage();
      // The first three points are split into two runs, first values in words 2 to 4 and second
      // values in 5 to 7; the fourth point follows as a pair in 8 and 9. With 30:40 50:60 70:80
      // 90:100 the words from 2 on are 30 50 70 40 60 80 90 100.
      words[i < 3 ? 2 + i : 8] = first;
      words[i < 3 ? 5 + i : 9] = second;
    }
    return Report(fans, "set fan curve", fans.Set(kCurve, 0, 0, words.data(), 40), args);
  }
  if (op == "ec" && w.size() >= 4) {
    const PortRow* port = FindPort(w[1]);
    if (port == nullptr) return Usage();
    const std::string& setting = w[2];
    DWORD a = 0, b = 0;
    std::vector<DWORD> words = {port->host_code};
    DWORD item = 0;
    // Parsing is part of each condition, so a bad number or a wrong word count falls through to
    // Usage.
    if ((setting == "step-up" || setting == "step-down") && w.size() == 4 && Number(w[3], &a)) {
      item = setting == "step-up" ? 0x04060029 : 0x0406002A;
      words.push_back(a);
    } else if ((setting == "rpm-mode" || setting == "fan-off") && w.size() == 4 && OnOff(w[3], &a)) {
      item = setting == "rpm-mode" ? 0x04060027 : 0x04070025;
      words.push_back(a);
    } else if (setting == "tolerance" && w.size() == 5 && Number(w[3], &a) && Number(w[4], &b)) {
      item = 0x04060028;
      // Tolerance sends three words (port, first, second); the other settings send two.
      words.insert(words.end(), {a, b});
    } else {
      return Usage();
    }
    // The temporary string lives until the full call ends, so the pointer stays valid while Report
    // uses it.
    return Report(fans, ("set " + fans.Name(item)).c_str(),
                  fans.Set(item, 0, 0, words.data(), static_cast<DWORD>(4 * words.size())), args);
  }
  if (op == "feed" && w.size() == 3 && (w[1] == "gpu" || w[1] == "dram")) {
    DWORD celsius = 0;
    if (!Number(w[2], &celsius)) return Usage();
    // The temperature travels in Value itself, with no buffer.
    return Report(fans, "forward temperature", fans.Set(w[1] == "gpu" ? kGpuFeed : kDramFeed, celsius, 0), args);
  }
  return Usage();
}

}  // namespace boardsim
