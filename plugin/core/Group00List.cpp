// List 1: group 0x00, the general items. All six are read-only and report a
// fixed value; none touches the hardware.
#include "plugin/core/GroupLists.h"
#include "plugin/core/ItemClasses.h"

namespace {

constexpr ItemArgs kNoArgs = {};
constexpr ItemArgs Constant(DWORD value) { return ItemArgs{{value, 0, 0, 0}, {nullptr, nullptr}}; }

//   ItemId, Name, Attributes, Default, Minimum, Step, Count, Labels, LowLimit, HighLimit
constinit const ItemInit kRows[] = {
    {{0x000600A0, nullptr, kItemReadOnly, 0, 0, 0, 0, nullptr, 0, 0}, &kConstItemClass, kNoArgs, kRegisteredItem},
    {{0x00060001, "Item flag", kItemReadOnly, 0, 0, 0, 0, nullptr, 0, 0}, &kFixedItemClass, Constant(64), kRegisteredItem},
    {{0x00060008, "Item capability", kItemReadOnly, 0, 0, 0, 0, nullptr, 0, 0}, &kFixedItemClass, Constant(0), kRegisteredItem},
    {{0x00060009, "Item control", kItemReadOnly, 0, 0, 0, 0, nullptr, 0, 0}, &kFixedItemClass, Constant(0), kRegisteredItem},
    {{0x00070005, "New CPU Installed", kItemReadOnly, 0, 0, 1, 2, nullptr, 0, 0}, &kFixedItemClass, Constant(0), kRegisteredItem},
    {{0x0006000C, nullptr, kItemReadOnly, 0, 0, 0, 0, nullptr, 0, 0}, &kConstItemClass, kNoArgs, kRegisteredItem},
};
constexpr uint32_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);
constinit C_ITEM* g_slots[kRowCount] = {};

}  // namespace

constinit const InitList kGroup00List = {kRows, g_slots, kRowCount};
