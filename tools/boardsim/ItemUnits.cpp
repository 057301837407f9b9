#include "tools/boardsim/ItemUnits.h"

#include "plugin/core/ItemRecords.h"

#include <cstdio>

namespace boardsim {

namespace {

struct GroupName {
  uint8_t group;
  const char* name;
};
constexpr GroupName kGroups[] = {
    {0x00, "General"}, {0x03, "Clocks, ratios and voltages"}, {0x04, "Fan control"}, {0x06, "Hardware monitor"},
    {0x0B, "Power"},   {0x0E, "VRM"},                         {0x13, "LED"},
};

// How the quantity of an item reads: quantity / divisor with the given
// decimals, then the unit.
struct UnitRule {
  DWORD mask;
  DWORD match;
  const char* unit;
  double divisor;
  int decimals;
};
constexpr UnitRule kUnits[] = {
    {0xFFFF0000, 0x03010000, "MHz", 10000, 4},  // BCLK, units of 100 Hz
    {0xFFFFFFFF, 0x03060013, "ratio", 100, 2},  // hundredths
    {0xFFFF0000, 0x03020000, "V", 100000, 4},   // units of 10 uV
    {0xFFFFFFFF, 0x030E0010, "mV", 1, 0},       // SPD hub and memory rails
    {0xFFFFFFFF, 0x030E0014, "mV", 1, 0},
    {0xFFFFFFFF, 0x030E0016, "mV", 1, 0},
    {0xFFFFFFFF, 0x030E0017, "mV", 1, 0},
    {0xFFFFFFFF, 0x030E0018, "mV", 1, 0},
    {0xFFFFFFFF, 0x030E0020, "kHz", 1, 0},      // memory switching frequency
    {0xFFFFFFFF, 0x030E0021, "kHz", 1, 0},
    {0xFFFFFFFF, 0x030E0023, "kHz", 1, 0},
    {0xFFFFFFFF, 0x030E0025, "mA", 1, 0},
    {0xFFFFFFFF, 0x0B060061, "W", 1, 0},
    {0xFFFFFFFF, 0x0B060062, "W", 10, 1},       // tenths
    {0xFFFFFFFF, 0x0E0B0013, "W", 1000, 3},     // milliwatts
    {0xFFFF0000, 0x06030000, "C", 10, 1},       // tenths of a degree
    {0xFFFF0000, 0x06040000, "RPM", 1, 0},
    {0xFFFF0000, 0x06020000, "V", 1000, 3},     // millivolts
};

const UnitRule* UnitOf(DWORD id) {
  for (const UnitRule& rule : kUnits)
    if ((id & rule.mask) == rule.match) return &rule;
  return nullptr;
}

int32_t BareMinimum(DWORD minimum) {
  int32_t value = static_cast<int32_t>(minimum & 0xFFFFFF);
  if (value & 0x800000) value -= 0x1000000;
  return value;
}

}  // namespace

std::string ItemGroupName(DWORD item_id) {
  const uint8_t group = static_cast<uint8_t>(item_id >> 24);
  for (const GroupName& g : kGroups)
    if (g.group == group) return g.name;
  return "Group " + Hex(group);
}

ShownValue ShowItemValue(const ItemRow& row) {
  if (!row.labels.empty()) {
    if (row.value < row.labels.size()) return {row.labels[row.value], "label"};
    return {std::to_string(row.value) + " (no such option)", "label"};
  }
  // Sensor readings are the quantity itself; other items exchange an index.
  const bool indexed = row.step != 0 && !(row.attributes & kItemSensor);
  const double quantity = indexed ? BareMinimum(row.minimum) + static_cast<double>(row.value) * row.step
                                  : static_cast<double>(static_cast<int32_t>(row.value));
  if ((row.id & 0xFF000000) == 0x13000000) return {row.value == 1 ? "on" : row.value == 0 ? "off" : std::to_string(row.value), "switch"};
  const UnitRule* rule = UnitOf(row.id);
  if (rule == nullptr) return {indexed ? std::to_string(static_cast<long long>(quantity)) : std::to_string(row.value), ""};
  char text[64];
  const std::string unit = rule->unit;
  // A range that starts below zero is an offset from the regulator's value.
  const bool offset = indexed && BareMinimum(row.minimum) < 0;
  std::snprintf(text, sizeof text, unit == "ratio" ? "%.*fx" : offset ? "%+.*f %s offset" : "%.*f %s", rule->decimals,
                quantity / rule->divisor, rule->unit);
  return {text, rule->unit};
}

}  // namespace boardsim
