// DDR5 memory items of group 0x03: fields of the four module PMICs (SMBus
// controller 0, devices 0x90, 0x92, 0x94, 0x96; no global lock) and the
// module selection shared by all of them.
#pragma once

#include "plugin/core/Item.h"
#include "plugin/core/ItemInit.h"

constexpr DWORD kPmicExistId = 0x030E0019;
constexpr DWORD kPmicSelectId = 0x030E001A;
constexpr DWORD kMemoryVoltageModeId = 0x03FF0020;
constexpr DWORD kPmicSelectAll = 255;

class C_PMIC_ITEM : public C_ITEM {
 public:
  C_PMIC_ITEM(const ITEM_DESCRIPTOR& descriptor, BYTE pmic_register);
  void GetItem(ITEM_VALUE* value) override;
  void SetItem(ITEM_VALUE* value) override;

 private:
  BYTE register_;
  DWORD bare_minimum_;
  int32_t step_;
};

// "does pmic exist" reports the four modules' presence in Buffer; both items
// report and set the selection (255: every module).
class C_PMIC_SELECT_ITEM : public C_ITEM {
 public:
  explicit C_PMIC_SELECT_ITEM(const ITEM_DESCRIPTOR& descriptor) : C_ITEM(descriptor) {}
  void GetItem(ITEM_VALUE* value) override;
  void SetItem(ITEM_VALUE* value) override;

 private:
  DWORD selection_ = kPmicSelectAll;
};

// Initialiser rows: C_PMIC_ITEM word[0] the PMIC register it reads.
extern const ItemClass kPmicItemClass;
extern const ItemClass kPmicSelectItemClass;
