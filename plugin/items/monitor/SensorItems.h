// Group 0x06: the hardware-monitor readings. Each item copies its access
// parameters from its SensorTable row when it is built and reads one raw
// value per GetItem under the ACPI global lock: tenths of a degree Celsius,
// RPM or millivolts. SetItem is not supported.
#pragma once

#include "plugin/core/Item.h"
#include "plugin/items/monitor/SensorTable.h"

// A temperature that is not there (no sensor, no answer).
constexpr int32_t kNoTemperature = -3000;

class C_TEMPERATURE_SENSOR_ITEM : public C_ITEM {
 public:
  explicit C_TEMPERATURE_SENSOR_ITEM(const ITEM_DESCRIPTOR& descriptor);
  void GetItem(ITEM_VALUE* value) override;

 private:
  BYTE bank_ = 0;
  BYTE register_ = 0;
  BYTE kind_ = 0;
};

class C_FAN_SPEED_ITEM : public C_ITEM {
 public:
  // aerix_offset: the low-speed limit byte of the fan's block in
  // "ZelkAerixSetupData"; status_offset: its byte in "ZelkHwmDeviceStatus"
  // (kNoStatusByte: none).
  C_FAN_SPEED_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD aerix_offset, DWORD status_offset);
  void GetItem(ITEM_VALUE* value) override;

  static constexpr DWORD kNoStatusByte = 0xFFFFFFFF;

 private:
  BYTE bank_ = 0;
  BYTE high_register_ = 0;
  BYTE low_register_ = 0;
  BYTE kind_ = 0;
};

class C_VOLTAGE_SENSOR_ITEM : public C_ITEM {
 public:
  explicit C_VOLTAGE_SENSOR_ITEM(const ITEM_DESCRIPTOR& descriptor);
  void GetItem(ITEM_VALUE* value) override;

 private:
  // 64-bit members sit on 8-byte boundaries, as the Windows plug-in lays
  // them out, so every 32-bit build gives the class the same size.
  alignas(8) int64_t divider_offset_ = 0;
  alignas(8) int64_t divider_top_ = 0;
  alignas(8) int64_t divider_bottom_ = 0;
  BYTE register_ = 0;
  BYTE kind_ = 0;
};

// The conversions, for the items and their tests.
int32_t HwmWindowTemperature(BYTE raw);  // tenths of C
int32_t EcTemperature(BYTE raw);         // tenths of C
DWORD FanSpeed(DWORD high, DWORD low);   // RPM, below 165 reported as 0
DWORD HwmInputMillivolts(BYTE reg, BYTE raw);
int32_t DividedMillivolts(int64_t millivolts, int64_t a, int64_t b, int64_t c);
