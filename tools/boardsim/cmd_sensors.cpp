// boardsim sensors: every hardware-monitor reading of the plug-in (group
// 0x06) through the host, with its unit, its limits and a flag for readings
// outside them. A reading the device did not give (no sensor, no answer)
// is shown as such, never as a number.
//
//   boardsim sensors [--json] [--watch N [--count K]]
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "plugin/core/ItemRecords.h"
#include "tools/boardsim/Commands.h"
#include "tools/boardsim/Output.h"
#include "tools/boardsim/Sections.h"

namespace boardsim {

namespace {

constexpr DWORD kMonitorGroup = 0x06;
constexpr int32_t kNoTemperature = -3000;

enum class Kind { kTemperature, kFan, kVoltage, kOther };

struct KindRow {
  DWORD kind;  // bits 16-23 of the item ID
  Kind what;
  const char* name;
  const char* unit;
};
const KindRow kKinds[] = {
    {0x03, Kind::kTemperature, "temperature", "°C"},
    {0x04, Kind::kFan, "fan", "RPM"},
    {0x02, Kind::kVoltage, "voltage", "V"},
};

const KindRow& KindOf(DWORD id) {
  static const KindRow kOther = {0, Kind::kOther, "other", ""};
  for (const KindRow& row : kKinds)
    if (row.kind == ((id >> 16) & 0xFF)) return row;
  return kOther;
}

// Tenths of a degree, RPM or millivolts in the item's display unit.
std::string Quantity(Kind kind, int32_t value) {
  char text[32];
  switch (kind) {
    case Kind::kTemperature:
      std::snprintf(text, sizeof text, "%s%d.%d", value < 0 ? "-" : "", std::abs(value) / 10, std::abs(value) % 10);
      break;
    case Kind::kVoltage:
      std::snprintf(text, sizeof text, "%s%d.%03d", value < 0 ? "-" : "", std::abs(value) / 1000, std::abs(value) % 1000);
      break;
    default:
      std::snprintf(text, sizeof text, "%d", value);
      break;
  }
  return text;
}

int32_t SignExtend24(DWORD minimum) {
  const int32_t low = static_cast<int32_t>(minimum & 0x00FFFFFF);
  return (low & 0x00800000) ? low - 0x01000000 : low;
}

struct Reading {
  const ItemRow* row;
  const KindRow* kind;
  bool answered;  // the item reported a value
  bool present;   // ... and it is a reading (not "no sensor")
  int32_t value;
  int32_t low, high;
  const char* flag;  // "", "LOW", "HIGH"
  const char* state;  // why there is no value
};

std::vector<Reading> Readings(const std::vector<ItemRow>& rows) {
  std::vector<Reading> out;
  for (const ItemRow& row : rows) {
    if ((row.id >> 24) != kMonitorGroup || (row.attributes & kItemSensor) == 0) continue;
    Reading r{&row, &KindOf(row.id), false, false, static_cast<int32_t>(row.value), 0, row.high_limit, "", ""};
    // Fans: the low limit is the low-speed limit the setup gave (Minimum).
    r.low = SignExtend24(row.minimum);
    r.answered = (row.status & ~kStatusEqualsDefault) == kStatusDone;
    r.present = r.answered && !(r.kind->what == Kind::kTemperature && r.value <= kNoTemperature);
    if (!r.answered)
      r.state = "no answer";
    else if (!r.present)
      r.state = "no sensor";
    else if (r.kind->what == Kind::kFan && (row.attributes & kItemReadOnly))
      r.state = "marked absent";
    if (r.present && r.value < r.low) r.flag = "LOW";
    if (r.present && r.value > r.high) r.flag = "HIGH";
    out.push_back(r);
  }
  return out;
}

void PrintJson(const std::vector<Reading>& readings, uint64_t virtual_ms) {
  Json json;
  json.BeginObject().Num("virtual_time_ms", static_cast<long long>(virtual_ms));
  json.BeginArray("sensors");
  for (const Reading& r : readings) {
    json.BeginObject().Str("id", Hex(r.row->id)).Str("name", r.row->name).Str("kind", r.kind->name);
    json.Str("unit", r.kind->unit);
    if (r.present)
      json.Raw("reading", Quantity(r.kind->what, r.value));
    else
      json.Raw("reading", "null");
    json.Num("raw", r.value).Num("status", r.row->status);
    json.Raw("low", Quantity(r.kind->what, r.low)).Raw("high", Quantity(r.kind->what, r.high));
    json.Bool("outside_limits", r.flag[0] != '\0');
    if (r.state[0] != '\0') json.Str("state", r.state);
    json.EndObject();
  }
  json.EndArray().EndObject().Print();
}

void PrintTable(const std::vector<Reading>& readings) {
  Table table({"Sensor", "ID", "Reading", "Limits", "Flag"});
  const char* last_kind = nullptr;
  for (const Reading& r : readings) {
    if (last_kind != nullptr && last_kind != r.kind->name) table.Row({});
    last_kind = r.kind->name;
    std::string reading = r.present ? Quantity(r.kind->what, r.value) + " " + r.kind->unit : std::string("-");
    if (r.state[0] != '\0') reading += std::string(" (") + r.state + ")";
    const std::string limits =
        Quantity(r.kind->what, r.low) + " .. " + Quantity(r.kind->what, r.high) + " " + r.kind->unit;
    table.Row({r.row->name, Hex(r.row->id), reading, limits, r.flag[0] ? r.flag : ""});
  }
  table.Print();
}

}  // namespace

int CmdSensors(const Args& args) {
  long interval = 0;
  long count = 0;
  if (!args.Option("watch").empty()) {
    interval = std::strtol(args.Option("watch").c_str(), nullptr, 10);
    if (interval <= 0) {
      std::fprintf(stderr, "boardsim sensors: --watch takes a number of seconds above 0\n");
      return 2;
    }
    count = std::strtol(args.Option("count", "0").c_str(), nullptr, 10);
  }
  LoadedBoard loaded(args);
  if (!LoadPlugin(loaded, args)) return 1;
  for (long round = 0;; ++round) {
    const std::vector<ItemRow> rows = ReadItems(loaded.host);
    const std::vector<Reading> readings = Readings(rows);
    const uint64_t now_ms = loaded.board.machine().Clock().Milliseconds();
    if (args.json) {
      PrintJson(readings, now_ms);
    } else {
      if (interval > 0) std::printf("\033[H\033[2Jboardsim sensors, every %ld s (virtual time %llu ms)\n\n", interval,
                                    static_cast<unsigned long long>(now_ms));
      PrintTable(readings);
    }
    std::fflush(stdout);
    if (interval == 0 || (count > 0 && round + 1 >= count)) break;
    // The board's clock moves on with the wall clock between refreshes.
    std::this_thread::sleep_for(std::chrono::seconds(interval));
    loaded.board.machine().Clock().AdvanceMs(static_cast<uint64_t>(interval) * 1000);
  }
  return 0;
}

}  // namespace boardsim
