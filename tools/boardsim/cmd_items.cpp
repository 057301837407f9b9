// boardsim items / boardsim trace: the plug-in loaded on the simulated
// board by the host stand-in, its registered items with one get of each,
// and the debug trace of the load.
//
//   boardsim items [--long] [--json]     every item by group, its value in its unit
//                                        (--long: the full descriptor)
//   boardsim items get ID [--json]       one item's descriptor and value
//   boardsim items set ID VALUE [--persist] [--apply] [--json]
//                                        one set through the host (Flags bit 0
//                                        persist, bit 1 apply now), then a get
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugin/core/ItemRecords.h"
#include "sim/board/Board.h"
#include "sim/norvex/NorvexHost.h"
#include "sim/win32/Win32Sim.h"
#include "tools/boardsim/Commands.h"
#include "tools/boardsim/ItemUnits.h"
#include "tools/boardsim/Output.h"
#include "tools/boardsim/Sections.h"

namespace boardsim {

namespace {

// Serves two kinds of lookup: attribute flags are tested bit by bit, status codes are compared as
// whole values.
struct Named {
  DWORD bits;
  const char* name;
};

const Named kAttributeFlags[] = {
    {kItemReadOnly, "read-only"},
    {kItemSensor, "sensor"},
    {kItemRange, "range"},
    {kItemInternal, "internal"},
};

// Matched whole by ItemStatusName, so a combination such as done with equals-default needs its own
// row; without one it would print as hex.
const Named kStatusNames[] = {
    {kStatusDone, "done"},
    {kStatusDone | kStatusEqualsDefault, "done, default"},
    {kStatusFailed, "failed"},
    {kStatusNotSupported, "not supported"},
    {kStatusUnset, "not reported"},
};

// Bits without a row in the table are dropped here, which is why the callers also print the raw
// attribute word.
std::vector<std::string> AttributeFlags(DWORD attributes) {
  std::vector<std::string> flags;
  for (const auto& flag : kAttributeFlags)
    if (attributes & flag.bits) flags.push_back(flag.name);
  return flags;
}

// The "-" for an empty list keeps a table cell from being blank.
std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : ",") + word;
  return out.empty() ? "-" : out;
}

// "0x04000001", "04000001" (item IDs are hex) -> true and the ID.
bool ParseItemId(const std::string& text, DWORD* id) {
  // The prefix is optional because the base is fixed at 16 below; "04000001" is therefore hex, not
  // octal.
  const std::string digits = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text.substr(2) : text;
  // At most eight digits fit in 32 bits, so the cast below loses nothing. A bare "0x" is empty by
  // now and is refused.
  if (digits.empty() || digits.size() > 8) return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(digits.c_str(), &end, 16);
  if (*end != '\0') return false;
  *id = static_cast<DWORD>(value);
  return true;
}

// Decimal (negative allowed, as the 32-bit word) or 0x hex.
bool ParseValue(const std::string& text, DWORD* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // Parsed in 64 bits so that signed and unsigned 32-bit values both fit. Base 0 also reads a
  // leading zero as octal.
  const long long parsed = std::strtoll(text.c_str(), &end, 0);
  // -1 and 4294967295 both pass and become 0xFFFFFFFF, while 4294967296 is refused. A number too
  // long for 64 bits is clamped by strtoll and fails the same range test.
  if (*end != '\0' || parsed < INT32_MIN || parsed > static_cast<long long>(UINT32_MAX)) return false;
  *value = static_cast<DWORD>(parsed);
  return true;
}

// Combines an item's descriptor with one fresh get. The index is the registration index, which
// must be below host.Items().size().
ItemRow Row(sim::NorvexHost& host, size_t index) {
  ITEM_DESCRIPTOR d{};
  host.Describe(index, &d);
  uint8_t buffer[256] = {};
  ITEM_VALUE value{};
  // Gives items that return data through a buffer somewhere to put it; only Value and Status are
  // kept in the row.
  value.BufferSize = sizeof buffer;
  value.Buffer = buffer;
  host.Get(index, &value);
  // Filled by position, so the order must follow ItemRow's fields; the {} is the label list,
  // completed below.
  ItemRow row{index,  d.ItemId, d.Name ? d.Name : "", d.Attributes, d.Default, d.Minimum, d.Step, d.Count, {},
              d.LowLimit, d.HighLimit, value.Value, value.Status};
  // A null label becomes an empty string and is not skipped, so the later labels keep their
  // positions.
  if (d.Labels != nullptr)
    for (int32_t i = 0; i < d.Count; ++i) row.labels.push_back(d.Labels[i] ? d.Labels[i] : "");
  return row;
}

// The registration index of the item with this ID, or -1 after a message.
long FindItem(sim::NorvexHost& host, const std::string& text) {
  // Both failures print their own message, so callers just turn -1 into exit code 2.
  DWORD id = 0;
  if (!ParseItemId(text, &id)) {
    std::fprintf(stderr, "boardsim items: '%s' is not an item ID (hex, e.g. 0x04000001)\n", text.c_str());
    return -1;
  }
  // The host is addressed by index, so the ID is looked up by describing each item in turn; the
  // first match is used.
  for (size_t i = 0; i < host.Items().size(); ++i) {
    ITEM_DESCRIPTOR d{};
    host.Describe(i, &d);
    if (d.ItemId == id) return static_cast<long>(i);
  }
  std::fprintf(stderr, "boardsim items: no item %s is registered\n", Hex(id).c_str());
  return -1;
}

// Minimum's scale code and signed 24-bit value, as "value (scale N)".
std::string MinimumText(DWORD minimum) {
  int32_t value = static_cast<int32_t>(minimum & 0xFFFFFF);
  // Extends the sign from bit 23: 0x01FFFFFF has the low part 0xFFFFFF, which becomes 16777215 -
  // 16777216 = -1 and prints as "-1 (scale 1)".
  if (value & 0x800000) value -= 0x1000000;
  return std::to_string(value) + " (scale " + std::to_string(minimum >> 24) + ")";
}

// Adds fields to an object the caller has opened and must close, so the same fields serve a list
// entry, a single item and the "after" part of a set. The full flag adds the descriptor's
// defaults, labels and limits.
void ItemJsonFields(Json& out, const ItemRow& row, bool full) {
  out.Str("id", Hex(row.id));
  if (row.name.empty())
    out.Raw("name", "null");  // group header items have no name
  else
    out.Str("name", row.name);
  out.Num("attributes", row.attributes);
  out.BeginArray("flags");
  for (const auto& flag : AttributeFlags(row.attributes)) out.Str("", flag);
  out.EndArray();
  if (full) {
    out.Num("default", row.default_value).Num("minimum", row.minimum).Num("step", row.step).Num("count", row.count);
    out.BeginArray("labels");
    for (const auto& label : row.labels) out.Str("", label);
    out.EndArray();
    out.Num("low_limit", row.low_limit).Num("high_limit", row.high_limit);
  }
  out.Str("group", ItemGroupName(row.id));
  out.Num("value", row.value);
  // The raw value is written as well, so a reader of the JSON need not parse the formatted text.
  const ShownValue shown = ShowItemValue(row);
  out.Str("shown", shown.text).Str("unit", shown.unit);
  out.Num("status", row.status);
  out.Str("status_name", ItemStatusName(row.status));
}

void PrintOne(const ItemRow& row) {
  std::printf("item %s  %s\n", Hex(row.id).c_str(), row.name.empty() ? "-" : row.name.c_str());
  std::printf("  attributes  %s (%s)\n", Hex(row.attributes).c_str(), Joined(AttributeFlags(row.attributes)).c_str());
  std::printf("  default     %d\n  minimum     %s (%s)\n  step        %d\n  count       %d\n", row.default_value,
              MinimumText(row.minimum).c_str(), Hex(row.minimum).c_str(), row.step, row.count);
  for (size_t i = 0; i < row.labels.size(); ++i) std::printf("  label %-5zu %s\n", i, row.labels[i].c_str());
  std::printf("  limits      %d .. %d\n", row.low_limit, row.high_limit);
  std::printf("  group       %s\n", ItemGroupName(row.id).c_str());
  std::printf("  value       %u (%s)  %s\n  status      %s\n", row.value, Hex(row.value).c_str(),
              ShowItemValue(row).text.c_str(), ItemStatusName(row.status).c_str());
}

// Exits with 0 when the get is done, 1 when it is not or the plug-in does not load, and 2 for an
// ID that is malformed or not registered. The item is printed even if its get failed.
int ItemGet(const Args& args) {
  LoadedBoard loaded(args);
  if (!LoadPlugin(loaded, args)) return 1;
  const long index = FindItem(loaded.host, args.words[1]);
  if (index < 0) return 2;
  const ItemRow row = Row(loaded.host, static_cast<size_t>(index));
  if (args.json) {
    Json json;
    json.BeginObject();
    ItemJsonFields(json, row, true);
    json.EndObject().Print();
  } else {
    PrintOne(row);
  }
  // The equals-default bit is masked off, so a value at its default counts as success.
  return (row.status & ~kStatusEqualsDefault) == kStatusDone ? 0 : 1;
}

int ItemSet(const Args& args) {
  DWORD value = 0;
  // The value is checked before the board is built, so a typing error costs no plug-in load. The
  // ID has to wait until the items are registered.
  if (!ParseValue(args.words[2], &value)) {
    std::fprintf(stderr, "boardsim items: '%s' is not a value (decimal or 0x hex)\n", args.words[2].c_str());
    return 2;
  }
  LoadedBoard loaded(args);
  if (!LoadPlugin(loaded, args)) return 1;
  const long index = FindItem(loaded.host, args.words[1]);
  if (index < 0) return 2;
  ITEM_VALUE record{};
  record.Value = value;
  record.Flags = (args.Flag("persist") ? kSetPersist : 0) | (args.Flag("apply") ? kSetApplyNow : 0);
  loaded.host.Set(static_cast<size_t>(index), &record);
  // Kept apart from after.status: this is the result of the set, the other that of the get that
  // follows.
  const DWORD set_status = record.Status;
  // Reads the item back, so the output shows what it now reports, which need not be the requested
  // value.
  const ItemRow after = Row(loaded.host, static_cast<size_t>(index));
  if (args.json) {
    Json json;
    json.BeginObject().Str("id", Hex(after.id)).Num("requested", value).Num("flags", record.Flags);
    json.Num("set_status", set_status).Str("set_status_name", ItemStatusName(set_status));
    json.Key("after").BeginObject();
    // Without the full descriptor, since a set is about the value and status.
    ItemJsonFields(json, after, false);
    json.EndObject().EndObject().Print();
  } else {
    std::printf("set %s to %u (%s)%s%s: %s\n", Hex(after.id).c_str(), value, Hex(value).c_str(),
                (record.Flags & kSetPersist) ? " persist" : "", (record.Flags & kSetApplyNow) ? " apply" : "",
                ItemStatusName(set_status).c_str());
    std::printf("get %s: %u (%s) %s, %s\n", Hex(after.id).c_str(), after.value, Hex(after.value).c_str(),
                ShowItemValue(after).text.c_str(), ItemStatusName(after.status).c_str());
  }
  // Judged by the set alone; the status of the get is printed but does not count.
  return (set_status & ~kStatusEqualsDefault) == kStatusDone ? 0 : 1;
}

}  // namespace

// A status without a name is shown in hex, so an unexpected code stays visible.
std::string ItemStatusName(DWORD status) {
  for (const auto& entry : kStatusNames)
    if (entry.bits == status) return entry.name;
  return Hex(status);
}

// Shared by the fan, items and trace commands. It must succeed before items are looked up or read;
// on failure the host's error is already printed and the callers return 1.
bool LoadPlugin(LoadedBoard& loaded, const Args& args) {
  const std::string path = args.Option("plugin", sim::DefaultPluginPath());
  if (!loaded.host.Load(path.c_str())) {
    std::fprintf(stderr, "boardsim: cannot load the plug-in: %s\n", loaded.host.LastError().c_str());
    return false;
  }
  return true;
}

// Rows come in registration order, so a row's position is also the index the host uses for it.
std::vector<ItemRow> ReadItems(sim::NorvexHost& host) {
  std::vector<ItemRow> rows;
  for (size_t i = 0; i < host.Items().size(); ++i) rows.push_back(Row(host, i));
  return rows;
}

// A null json selects the text tables. Otherwise only an "items" array is added to the object the
// caller has open, and closing and printing it stay with the caller.
void PrintItems(const std::vector<ItemRow>& rows, Json* json, bool full) {
  if (json != nullptr) {
    Json& out = *json;
    out.BeginArray("items");
    for (const auto& row : rows) {
      out.BeginObject();
      ItemJsonFields(out, row, full);
      out.EndObject();
    }
    out.EndArray();
    return;
  }
  std::vector<std::string> headers = {"ID", "Name", "Attributes", "Flags"};
  // These columns sit between Flags and Value; the cells inserted further down must keep the same
  // order and number.
  if (full) headers.insert(headers.end(), {"Default", "Minimum", "Step", "Count", "Limits", "Labels"});
  headers.insert(headers.end(), {"Value", "Shown", "Status"});
  // One table per group, in registration order (each group's items are
  // registered together).
  for (size_t first = 0; first < rows.size();) {
    // The group is the ID's top byte: 0x04070010 belongs to group 0x04.
    const DWORD group = rows[first].id >> 24;
    size_t end = first;
    while (end < rows.size() && rows[end].id >> 24 == group) ++end;
    std::printf("%s%s (group %s, %zu items)\n", first == 0 ? "" : "\n", ItemGroupName(rows[first].id).c_str(),
                Hex(group, 2).c_str(), end - first);
    Table table(headers);
    for (size_t i = first; i < end; ++i) {
      const ItemRow& row = rows[i];
      std::vector<std::string> cells = {Hex(row.id), row.name.empty() ? "-" : row.name, Hex(row.attributes),
                                        Joined(AttributeFlags(row.attributes))};
      if (full) {
        std::string labels;
        // Labels are separated by "|" here, not by the comma that Joined uses for flags.
        for (const auto& label : row.labels) labels += (labels.empty() ? "" : "|") + label;
        cells.insert(cells.end(), {std::to_string(row.default_value), MinimumText(row.minimum),
                                   std::to_string(row.step), std::to_string(row.count),
                                   std::to_string(row.low_limit) + ".." + std::to_string(row.high_limit),
                                   labels.empty() ? "-" : labels});
      }
      cells.insert(cells.end(), {std::to_string(row.value) + " (" + Hex(row.value) + ")", ShowItemValue(row).text,
                                 ItemStatusName(row.status)});
      table.Row(cells);
    }
    table.Print();
    first = end;
  }
  std::printf("%zu items registered\n", rows.size());
}

// Without words it lists every item. A wrong verb or word count gets the usage text and exit code
// 2 before any board is built.
int CmdItems(const Args& args) {
  if (!args.words.empty()) {
    if (args.words[0] == "get" && args.words.size() == 2) return ItemGet(args);
    if (args.words[0] == "set" && args.words.size() == 3) return ItemSet(args);
    std::fprintf(stderr,
                 "usage: boardsim items [--long] [--json] | items get ID | items set ID VALUE [--persist] [--apply]\n");
    return 2;
  }
  LoadedBoard loaded(args);
  if (!LoadPlugin(loaded, args)) return 1;
  const std::vector<ItemRow> rows = ReadItems(loaded.host);
  const bool full = args.Flag("long");
  if (args.json) {
    Json json;
    json.BeginObject();
    PrintItems(rows, &json, full);
    json.EndObject().Print();
  } else {
    PrintItems(rows, nullptr, full);
  }
  // The listing succeeds even if single items report a failure; their status is in the output.
  return 0;
}

int CmdTrace(const Args& args) {
  LoadedBoard loaded(args);
  if (!LoadPlugin(loaded, args)) return 1;
  // Taken after the load, because the load is what produces the trace. If it fails, the function
  // has already returned and no lines are printed.
  const std::vector<std::string> lines = sim::win32::DebugOutput().Lines();
  if (args.json) {
    Json out;
    // The array is the top level here, with no enclosing object.
    out.BeginArray();
    for (const auto& line : lines) out.Str("", line);
    out.EndArray();
    out.Print();
  } else {
    for (const auto& line : lines) std::printf("%s\n", line.c_str());
  }
  return 0;
}

}  // namespace boardsim
