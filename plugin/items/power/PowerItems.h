// Power items of group 0x0B: the package power limit (PPT) and its reading
// through the SMU, precision-boost enhancement and a tuning preset in the
// overclocking variable store, a performance switch that lowers and
// restores the CPU core voltage, and a voltage-downgrade table lookup.
#pragma once

#include "plugin/core/Item.h"
#include "plugin/core/ItemInit.h"

constexpr DWORD kCpuVoltageDowngradeId = 0x0B060025;
constexpr DWORD kLevelSwitchId = 0x0B060010;
constexpr DWORD kTorqGearVoltageId = 0x0B060023;
constexpr DWORD kSystemPerformanceId = 0x0B060001;
constexpr DWORD kSetTorqOptimizedId = 0x0B06004F;
constexpr DWORD kPboEnhancementId = 0x0B060050;
constexpr DWORD kPptCtrlId = 0x0B060060;
constexpr DWORD kPptLimitId = 0x0B060061;
constexpr DWORD kPptValueId = 0x0B060062;
constexpr DWORD kPptPsFlagId = 0x0B060063;
// Unregistered variable fields the group reads and writes.
constexpr DWORD kMetricsAddressLowId = 0x0B00FF30;
constexpr DWORD kMetricsAddressHighId = 0x0B00FF31;
constexpr DWORD kPowerSavingSelectId = 0x0B00FF33;
constexpr DWORD kPptModeId = 0x0B00FF34;
constexpr DWORD kPptStoredLimitId = 0x0B00FF35;
constexpr DWORD kAutoDetect3BId = 0x0B00FF37;
constexpr DWORD kTuningStateId = 0x03FF0001;

#pragma pack(push, 1)
// One row of a voltage-downgrade table (19 bytes).
struct VCORE_TABLE_ROW {
  BYTE KeyByte;
  WORD Unused;
  BYTE KeyALow, KeyAHigh;
  BYTE CoresLow, CoresHigh;
  DWORD KeyBLow, KeyBHigh;
  WORD Result0, Result1;
};
#pragma pack(pop)
static_assert(sizeof(VCORE_TABLE_ROW) == 19, "packed table rows");

// Looks the processor up in its table; Buffer gets five words.
class C_PWX_VCORE_TBL : public C_ITEM {
 public:
  explicit C_PWX_VCORE_TBL(const ITEM_DESCRIPTOR& descriptor);
  void GetItem(ITEM_VALUE* value) override;

 private:
  WORD cpu_type_;
  BYTE key_a_;     // CMOS byte 0x75
  DWORD cores_;    // logical processors
  BYTE key_byte_;
  WORD key_b_;     // the CMOS ratio record
};

// "Level Switch", "Torq Gear CPU voltage" and "System Performance"; each
// object keeps its own fields.
class C_PERFORMANCE_STATE_ITEM : public C_ITEM {
 public:
  explicit C_PERFORMANCE_STATE_ITEM(const ITEM_DESCRIPTOR& descriptor) : C_ITEM(descriptor) {}
  void GetItem(ITEM_VALUE* value) override;
  void SetItem(ITEM_VALUE* value) override;

 private:
  void SwitchPerformance(BYTE v);

  BYTE mode_ = 0;
  BYTE saved_ = 0;
  BYTE level_ = 0;
  BYTE offsets_[4] = {0, 0, 0, 0};
};

class C_TUNING_PRESET_ITEM : public C_ITEM {
 public:
  explicit C_TUNING_PRESET_ITEM(const ITEM_DESCRIPTOR& descriptor);
  void GetItem(ITEM_VALUE* value) override;
  void SetItem(ITEM_VALUE* value) override;

 private:
  DWORD capability_ = 0;
};

class C_PPT_ITEM : public C_ITEM {
 public:
  explicit C_PPT_ITEM(const ITEM_DESCRIPTOR& descriptor);
  void GetItem(ITEM_VALUE* value) override;
  void SetItem(ITEM_VALUE* value) override;

 private:
  DWORD Telemetry(DWORD offset);

  WORD cpu_type_;
  BYTE ppt_ctrl_ = 0;
  DWORD capability_ = 0;
  DWORD default_tdp_ = 0;
  DWORD default_max_tdp_ = 0;
  DWORD power_saving_tdp_ = 0;
  // Read once at construction: metrics table address low and high halves,
  // and AutoDetectData byte 0x3B.
  ITEM_VALUE address_low_;
  ITEM_VALUE address_high_;
  ITEM_VALUE auto_detect_3b_;
};

// Initialiser rows take no arguments.
extern const ItemClass kPwxVcoreTableClass;
extern const ItemClass kPerformanceStateItemClass;
extern const ItemClass kTuningPresetItemClass;
extern const ItemClass kPptItemClass;
