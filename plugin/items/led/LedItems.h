// RGB LED switches of group 0x13 for the working (S0) and soft-off (S5)
// states. The setting is one byte of "SetupLedData" that also carries a
// second flag the items keep as they found it:
//   byte 0: on,  flag 1      byte 1: off, flag 0
//   byte 2: on,  flag 0      byte 3: off, flag 1
#pragma once

#include "plugin/core/CachedItem.h"
#include "plugin/core/ItemInit.h"

extern const char16_t kSetupLedDataName[];  // "SetupLedData"

class C_LED_SWITCH_ITEM : public C_VAR_ITEM {
 public:
  C_LED_SWITCH_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD size, DWORD offset);
  void GetItem(ITEM_VALUE* value) override;
  void SetItem(ITEM_VALUE* value) override;

 private:
  DWORD stored_;
  DWORD second_flag_ = 0;
};

// Initialiser rows: word[0] size, word[1] offset in "SetupLedData".
extern const ItemClass kLedSwitchItemClass;
