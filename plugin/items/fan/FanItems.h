// Group 0x04: the fan control items. Each class derives from C_ITEM (or a
// generic class) and keeps the slot order GetDescriptor, GetItem, SetItem;
// an operation a class does not override reports Status 2.
#pragma once

#include "plugin/core/CachedItem.h"
#include "plugin/core/Item.h"

extern const char16_t kFanSetupFeaturesName[];  // "ZelkFanSetupFeatures"
extern const char16_t kFanSetupFunctionName[];  // "ZelkFanSetupFunction"

// "ZelkAerixSetupData" holds one 29-byte block per fan.
constexpr DWORD kAerixFanBlockSize = 29;
constexpr DWORD kNoSource = 0xFFFFFFFF;
constexpr DWORD kSourceListCount = 16;
constexpr DWORD kSourceListFirstId = 0x04070080;

// A field of "ZelkFanSetupFunction".
class C_FAN_SETUP_FUNCTION_ITEM : public C_VAR_ITEM {
 public:
  C_FAN_SETUP_FUNCTION_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD size, DWORD offset)
      : C_VAR_ITEM(descriptor, kFanSetupFunctionName, kZelkSetupGuid, size, offset) {}
};

// The PWM/DC mode of a header, from the fan setup variables; the three
// extension ports always report 2.
class C_FAN_MODE_DETECT_ITEM : public C_ITEM {
 public:
  C_FAN_MODE_DETECT_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD fan, DWORD block_offset, DWORD fixed_answer)
      : C_ITEM(descriptor), fan_(fan), block_offset_(block_offset), fixed_answer_(fixed_answer) {}
  void GetItem(ITEM_VALUE* value) override;

 private:
  DWORD fan_;
  DWORD block_offset_;
  DWORD fixed_answer_;  // 0: read the variables
};

// The low-speed switch and output mode of a header.
class C_FAN_LOW_SPEED_ITEM : public C_ITEM {
 public:
  C_FAN_LOW_SPEED_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD fan_id, DWORD switch_bit)
      : C_ITEM(descriptor), fan_id_(static_cast<BYTE>(fan_id)), switch_bit_(static_cast<BYTE>(switch_bit)) {}
  void GetItem(ITEM_VALUE* value) override;
  void SetItem(ITEM_VALUE* value) override;

 private:
  BYTE fan_id_;
  BYTE switch_bit_;  // in Super I/O LDN 0x0D register 0xE1
};

// The temperature sources chosen for one fan index (not registered).
class C_FAN_SOURCE_LIST : public C_ITEM {
 public:
  explicit C_FAN_SOURCE_LIST(const ITEM_DESCRIPTOR& descriptor) : C_ITEM(descriptor) {
    for (DWORD i = 0; i < kSourceListCount; ++i) sources_[i] = kNoSource;
  }
  void GetItem(ITEM_VALUE* value) override { value->Status = kStatusDone; }
  void SetItem(ITEM_VALUE* value) override { value->Status = kStatusDone; }

  DWORD Count() const { return count_; }
  DWORD Source(DWORD i) const { return i < kSourceListCount ? sources_[i] : kNoSource; }
  void SetCount(DWORD count) { count_ = count; }
  void SetSource(DWORD i, DWORD id) {
    if (i < kSourceListCount) sources_[i] = id;
  }

 private:
  DWORD count_ = 0;
  DWORD sources_[kSourceListCount];
};

// Reads and applies the source lists.
class C_FAN_MULTI_SOURCE_ITEM : public C_ITEM {
 public:
  explicit C_FAN_MULTI_SOURCE_ITEM(const ITEM_DESCRIPTOR& descriptor) : C_ITEM(descriptor) {}
  void GetItem(ITEM_VALUE* value) override;
  void SetItem(ITEM_VALUE* value) override;
};

// EC-driven extension fans (host codes 0xE0..0xE2).
class C_FAN_CURVE_ITEM : public C_ITEM {
 public:
  explicit C_FAN_CURVE_ITEM(const ITEM_DESCRIPTOR& descriptor) : C_ITEM(descriptor) {}
  void SetItem(ITEM_VALUE* value) override;
};

class C_EC_FAN_STEP_ITEM : public C_ITEM {
 public:
  C_EC_FAN_STEP_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD reg)
      : C_ITEM(descriptor), register_(static_cast<BYTE>(reg)) {}
  void SetItem(ITEM_VALUE* value) override;

 private:
  BYTE register_;  // 0x55 step up, 0x56 step down
};

class C_EC_FAN_RPM_MODE_ITEM : public C_ITEM {
 public:
  explicit C_EC_FAN_RPM_MODE_ITEM(const ITEM_DESCRIPTOR& descriptor) : C_ITEM(descriptor) {}
  void SetItem(ITEM_VALUE* value) override;
};

class C_EC_FAN_RPM_TOLERANCE_ITEM : public C_ITEM {
 public:
  explicit C_EC_FAN_RPM_TOLERANCE_ITEM(const ITEM_DESCRIPTOR& descriptor) : C_ITEM(descriptor) {}
  void SetItem(ITEM_VALUE* value) override;
};

class C_FAN_OFF_ITEM : public C_ITEM {
 public:
  explicit C_FAN_OFF_ITEM(const ITEM_DESCRIPTOR& descriptor) : C_ITEM(descriptor) {}
  void GetItem(ITEM_VALUE* value) override { value->Status = kStatusDone; }
  void SetItem(ITEM_VALUE* value) override;
};

// A temperature the host supplies to the EC (page 1: 0x14 GPU, 0x15 DRAM).
class C_EC_TEMPERATURE_FEED_ITEM : public C_ITEM {
 public:
  C_EC_TEMPERATURE_FEED_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD reg)
      : C_ITEM(descriptor), register_(static_cast<BYTE>(reg)) {}
  void GetItem(ITEM_VALUE* value) override;
  void SetItem(ITEM_VALUE* value) override;

 private:
  DWORD cache_ = 0xFFFFFFFF;  // last value written; none yet
  BYTE register_;
};

// Describes itself as internal after its first read.
class C_OTHER_TEMPERATURE_ITEM : public C_ITEM {
 public:
  explicit C_OTHER_TEMPERATURE_ITEM(const ITEM_DESCRIPTOR& descriptor) : C_ITEM(descriptor) {}
  void GetItem(ITEM_VALUE* value) override;
};

// Routines of the group.
// Control mode of fan `fan`: false when the control byte is outside 0..2.
bool GetFanModeFromNVRAM(DWORD fan, DWORD feature_size, DWORD block_offset, DWORD control_size, DWORD* mode);
// Host fan code 0xE0..0xE2 -> EC fan number 0x20..0x22; anything else 0xFF.
BYTE MapEcFanCode(DWORD code);
void MapTemperatureSource(bool bank11, DWORD source_item, BYTE* hwm_code, BYTE* ec_index);
// source kNoSource: up to three sources a, b, c; otherwise the one source.
void AerixMultiSourceSelection(DWORD source, DWORD fan, DWORD a, DWORD b, DWORD c);

// The source list of a fan index 0..15 (built by group 0x04's list).
C_FAN_SOURCE_LIST* FanSourceList(DWORD fan);
