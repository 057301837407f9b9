// List 11: group 0x13, the RGB LED switches (no group header item).
#include "plugin/core/GroupLists.h"
#include "plugin/items/led/LedItems.h"

namespace {

constexpr ItemArgs Field(DWORD size, DWORD offset) { return ItemArgs{{size, offset, 0, 0}, {nullptr, nullptr}}; }

//   ItemId, Name, Attributes, Default, Minimum, Step, Count, Labels, LowLimit, HighLimit
constinit const ItemInit kRows[] = {
    {{0x13060040, "RGB LED S0 Switch", 0, 1, 0, 1, 2, nullptr, 0, 0}, &kLedSwitchItemClass, Field(1, 3), kRegisteredItem},
    {{0x13060044, "RGB LED S5 Switch", 0, 1, 0, 1, 2, nullptr, 0, 0}, &kLedSwitchItemClass, Field(1, 4), kRegisteredItem},
};
constexpr uint32_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);
constinit C_ITEM* g_slots[kRowCount] = {};

}  // namespace

constinit const InitList kGroup13List = {kRows, g_slots, kRowCount};
