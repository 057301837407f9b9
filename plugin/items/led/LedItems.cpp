/*
 * Reads and writes an on/off setting that is packed with a second flag into one byte. The
 * constructor caches the raw byte, GetItem translates it through kLedBytes and remembers its flag,
 * and SetItem looks up the byte for the new state with that flag. GetItem therefore has to run
 * before SetItem for the flag to carry over.
 */
#include "plugin/items/led/LedItems.h"

#include "plugin/core/Arena.h"
#include "plugin/platform/GlobalLock.h"

const char16_t kSetupLedDataName[] = u"SetupLedData";

namespace {

struct LedByte {
  DWORD on;
  DWORD second_flag;
};
// Indexed by the stored byte.
constexpr LedByte kLedBytes[4] = {{1, 1}, {0, 0}, {1, 0}, {0, 1}};

}  // namespace

C_LED_SWITCH_ITEM::C_LED_SWITCH_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD size, DWORD offset)
    : C_VAR_ITEM(descriptor, kSetupLedDataName, kZelkSetupGuid, size, offset), stored_(0) {
  ITEM_VALUE record = {};
  // The qualified call fetches the raw byte, not this class's translated on/off value.
  C_CACHED_ITEM::GetItem(&record);
  stored_ = record.Value;
}

void C_LED_SWITCH_ITEM::GetItem(ITEM_VALUE* value) {
  if (stored_ < 4) {
    value->Value = kLedBytes[stored_].on;
    second_flag_ = kLedBytes[stored_].second_flag;
  }
  value->Status = kStatusDone;
}

void C_LED_SWITCH_ITEM::SetItem(ITEM_VALUE* value) {
  const BYTE on = static_cast<BYTE>(value->Value);
  // Off with flag 1 matches none of the candidates 0 to 2 and so keeps 3.
  DWORD byte = 3;
  for (DWORD candidate = 0; candidate < 3; ++candidate)
    if (kLedBytes[candidate].on == on && kLedBytes[candidate].second_flag == second_flag_) byte = candidate;
  if (!AcquireGlobalLock(3000)) return;
  WriteRaw(byte);
  ReleaseGlobalLock();
  stored_ = byte;
  value->Status = kStatusDone;
}

namespace {
C_ITEM* ConstructLedSwitch(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs& a) {
  return new (at, kInArena) C_LED_SWITCH_ITEM(d, a.word[0], a.word[1]);
}
}  // namespace

constinit const ItemClass kLedSwitchItemClass = {sizeof(C_LED_SWITCH_ITEM), &ConstructLedSwitch};
