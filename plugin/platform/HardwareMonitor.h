// The Super I/O hardware monitor's banked registers (index 0x295, data
// 0x296). Register 0x4E's low nibble selects the bank; its high nibble is
// kept.
#pragma once

#include "os/include/WinApi.h"

BYTE HwmRead(BYTE bank, BYTE reg);
void HwmWrite(BYTE bank, BYTE reg, BYTE value);

// The reading window: one byte per register at port 0x0A00 + register.
constexpr WORD kHwmWindowBase = 0x0A00;
