// Where each hardware-monitor reading comes from. A sensor item takes the
// first row with its own item ID when it is built.
#pragma once

#include "os/include/WinApi.h"

enum SensorKind : BYTE {
  kSensorHwmWindow = 1,  // port 0x0A00 + Register
  kSensorEc = 2,         // first EC channel, bank Bank
  kSensorPt21 = 6,       // Pt21Temperature(Bank)
};

struct SENSOR_RECORD {
  DWORD ItemId;
  BYTE Bank;      // EC bank; Pt21Temperature selector; unused for the window
  BYTE Register;  // fan speeds: the high byte, the low byte at Register + 1
  int64_t DividerOffset;  // voltage divider A, B, C
  int64_t DividerTop;
  int64_t DividerBottom;
  BYTE SensorKind;
};

constexpr DWORD kSensorTableRows = 48;
extern const SENSOR_RECORD SensorTable[kSensorTableRows];

// The first row of the item, or null.
const SENSOR_RECORD* FindSensorRecord(DWORD item_id);
