// The chipset's GPIO pin registers (0xFED81500 + 4 x pin below pin 256,
// 0xFED81200 + 4 x pin from 256 on) and the level query over both GPIO
// sources of the board.
#pragma once

#include "os/include/WinApi.h"

constexpr DWORD kGpioInputLevel = 1u << 16;
constexpr DWORD kGpioOutputLevel = 1u << 22;
constexpr DWORD kGpioOutputEnable = 1u << 23;

DWORD ChipsetGpioAddress(DWORD pin);
// The pin register; 0 when its page cannot be mapped.
DWORD ChipsetGpioRead(DWORD pin);
void ChipsetGpioWrite(DWORD pin, DWORD value);

enum GpioSource : DWORD {
  kGpioChipset = 0,
  kGpioSuperIo = 1,
};
// Level 0/1 of a pin of either source.
DWORD GpioGetLevel(DWORD source, DWORD pin);
// in_out non-zero: input; otherwise output driven at level.
void GpioConfigure(DWORD source, DWORD pin, DWORD in_out, DWORD level);
