// The Super I/O chip's configuration space (index 0x2E, data 0x2F) and its
// GPIO groups. Every access enters configuration mode (0x87, 0x87), selects
// the logical device (register 0x07), reaches the register and leaves
// (0xAA).
#pragma once

#include "os/include/WinApi.h"

BYTE SioRead(BYTE ldn, BYTE reg);
void SioWrite(BYTE ldn, BYTE reg, BYTE value);
void SioSetBits(BYTE ldn, BYTE reg, BYTE mask);
void SioClearBits(BYTE ldn, BYTE reg, BYTE mask);

// One row of SIO_GPIO_GROUP: the group's logical device, its enable bit in
// register 0x30 of that device, and its direction (bit set = input) and data
// registers.
struct SIO_GPIO_GROUP {
  BYTE Identifier;
  BYTE Ldn;
  BYTE EnableBit;
  BYTE DirectionRegister;
  BYTE DataRegister;
};
constexpr DWORD kSioGpioGroupCount = 10;
extern const SIO_GPIO_GROUP kSioGpioGroups[kSioGpioGroupCount];

// Board-library routines. A pin number p names group p / 10 and bit p % 10;
// pins with bit 8 or 9, or group 10 and above, are refused.
class OemLib {
 public:
  // in_out non-zero: input; otherwise output driven at level.
  static void ConfigSioGpio(DWORD pin, DWORD in_out, DWORD level);
  // 1 if the pin's data bit is set, else 0 (the group is not enabled and the
  // direction is left as it is).
  static DWORD ReadSioGpioLevel(DWORD pin);
};
