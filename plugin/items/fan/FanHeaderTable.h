// The board's fan headers, indexed by fan index 0..9.
#pragma once

#include "os/include/WinApi.h"

struct FAN_HEADER_RECORD {
  BYTE Index;
  const char* Name;
  BYTE HwmBank;             // hardware-monitor bank of the header's control block;
                            // 0xFF = EC only, 0 = row empty
  BYTE FanId;               // EC fan number (EC register 0x43) and low-speed key
  BYTE ModeDetectKind;      // 0 = bit ModeDetectPin of the GPIO block at 0xFEC40000
  BYTE ModeDetectPin;
  BYTE LowSpeedCapable;
  BYTE LowSpeedSwitchKind;  // 2 = bit in Super I/O LDN 0x0D register 0xE1
  BYTE ModePinKind;         // 2 = output mode through the pin pair A/B
  BYTE ModePinA;            // Super I/O GPIO pin numbers
  BYTE ModePinB;
};

constexpr DWORD kFanHeaderCount = 10;
constexpr BYTE kHwmBankEcOnly = 0xFF;
extern const FAN_HEADER_RECORD FanHeaderTable[kFanHeaderCount];

// The row of a fan index, null for an index without a row (10 and above).
const FAN_HEADER_RECORD* FanHeader(DWORD fan_index);
