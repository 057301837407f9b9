// What an item's value means to a person: the group it belongs to and the
// value in its unit (MHz, ratio, V, mV, W, option label), from the item's
// descriptor and a table of units by item ID.
#pragma once

#include <string>

#include "tools/boardsim/Sections.h"

namespace boardsim {

// "Clocks, ratios and voltages" for group 0x03 and so on.
std::string ItemGroupName(DWORD item_id);

struct ShownValue {
  std::string text;  // "100.0000 MHz", "36.00x", "Level 4", "1.1000 V"
  std::string unit;  // "MHz", "ratio", "V", "label", ... ("" for a plain number)
};
ShownValue ShowItemValue(const ItemRow& row);

}  // namespace boardsim
