// boardsim items / boardsim trace: the plug-in loaded on the simulated
// board by the host stand-in, its registered items with one get of each,
// and the debug trace of the load.
#include <cstdio>
#include <string>
#include <vector>

#include "plugin/core/ItemRecords.h"
#include "sim/board/Board.h"
#include "sim/norvex/NorvexHost.h"
#include "sim/win32/Win32Sim.h"
#include "tools/boardsim/Commands.h"
#include "tools/boardsim/Output.h"
#include "tools/boardsim/Sections.h"

namespace boardsim {

namespace {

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

const Named kStatusNames[] = {
    {kStatusDone, "done"},
    {kStatusDone | kStatusEqualsDefault, "done, default"},
    {kStatusFailed, "failed"},
    {kStatusNotSupported, "not supported"},
    {kStatusUnset, "not reported"},
};

std::vector<std::string> AttributeFlags(DWORD attributes) {
  std::vector<std::string> flags;
  for (const auto& flag : kAttributeFlags)
    if (attributes & flag.bits) flags.push_back(flag.name);
  return flags;
}

std::string StatusName(DWORD status) {
  for (const auto& entry : kStatusNames)
    if (entry.bits == status) return entry.name;
  return Hex(status);
}

std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : ",") + word;
  return out.empty() ? "-" : out;
}

}  // namespace

bool LoadPlugin(LoadedBoard& loaded, const Args& args) {
  const std::string path = args.Option("plugin", sim::DefaultPluginPath());
  if (!loaded.host.Load(path.c_str())) {
    std::fprintf(stderr, "boardsim: cannot load the plug-in: %s\n", loaded.host.LastError().c_str());
    return false;
  }
  return true;
}

std::vector<ItemRow> ReadItems(sim::NorvexHost& host) {
  std::vector<ItemRow> rows;
  for (size_t i = 0; i < host.Items().size(); ++i) {
    ITEM_DESCRIPTOR descriptor{};
    host.Describe(i, &descriptor);
    uint8_t buffer[256] = {};
    ITEM_VALUE value{};
    value.BufferSize = sizeof buffer;
    value.Buffer = buffer;
    host.Get(i, &value);
    rows.push_back({descriptor.ItemId, descriptor.Name ? descriptor.Name : "", descriptor.Attributes, value.Value,
                    value.Status});
  }
  return rows;
}

void PrintItems(const std::vector<ItemRow>& rows, Json* json) {
  if (json != nullptr) {
    Json& out = *json;
    out.BeginArray("items");
    for (const auto& row : rows) {
      out.BeginObject();
      out.Str("id", Hex(row.id));
      if (row.name.empty())
        out.Raw("name", "null");  // group header items have no name
      else
        out.Str("name", row.name);
      out.Num("attributes", row.attributes);
      out.BeginArray("flags");
      for (const auto& flag : AttributeFlags(row.attributes)) out.Str("", flag);
      out.EndArray();
      out.Num("value", row.value);
      out.Num("status", row.status);
      out.Str("status_name", StatusName(row.status));
      out.EndObject();
    }
    out.EndArray();
    return;
  }
  Table table({"ID", "Name", "Attributes", "Flags", "Value", "Status"});
  for (const auto& row : rows)
    table.Row({Hex(row.id), row.name.empty() ? "-" : row.name, Hex(row.attributes), Joined(AttributeFlags(row.attributes)),
               std::to_string(row.value) + " (" + Hex(row.value) + ")", StatusName(row.status)});
  table.Print();
  std::printf("%zu items registered\n", rows.size());
}

int CmdItems(const Args& args) {
  LoadedBoard loaded;
  if (!LoadPlugin(loaded, args)) return 1;
  const std::vector<ItemRow> rows = ReadItems(loaded.host);
  if (args.json) {
    Json json;
    json.BeginObject();
    PrintItems(rows, &json);
    json.EndObject().Print();
  } else {
    PrintItems(rows, nullptr);
  }
  return 0;
}

int CmdTrace(const Args& args) {
  LoadedBoard loaded;
  if (!LoadPlugin(loaded, args)) return 1;
  const std::vector<std::string> lines = sim::win32::DebugOutput().Lines();
  if (args.json) {
    Json out;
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
