/*
 * Reads and drives GPIO pins through one 32-bit memory-mapped register per chipset pin, or hands
 * the request to the Super I/O routines when the source selects them.
 */
#include "plugin/platform/ChipsetGpio.h"

#include "plugin/platform/Registers.h"
#include "plugin/platform/SuperIo.h"

DWORD ChipsetGpioAddress(DWORD pin) { return pin < 256 ? 0xFED81500 + 4 * pin : 0xFED81200 + 4 * pin; }

DWORD ChipsetGpioRead(DWORD pin) {
  DWORD value = 0;
  MmioRead32(ChipsetGpioAddress(pin), &value);
  return value;
}

void ChipsetGpioWrite(DWORD pin, DWORD value) { MmioWrite32(ChipsetGpioAddress(pin), value); }

DWORD GpioGetLevel(DWORD source, DWORD pin) {
  if (source == kGpioSuperIo) return OemLib::ReadSioGpioLevel(pin);
  return (ChipsetGpioRead(pin) & kGpioInputLevel) ? 1 : 0;
}

void GpioConfigure(DWORD source, DWORD pin, DWORD in_out, DWORD level) {
  if (source == kGpioSuperIo) {
    OemLib::ConfigSioGpio(pin, in_out, level);
    return;
  }
  // Starting from the current value keeps the register's unrelated bits.
  DWORD value = ChipsetGpioRead(pin);
  if (in_out != 0) {
    value &= ~kGpioOutputEnable;
  } else {
    value |= kGpioOutputEnable;
    // Level and output enable go out in the same write, so the pin is not driven at an old level
    // first.
    value = level != 0 ? value | kGpioOutputLevel : value & ~kGpioOutputLevel;
  }
  ChipsetGpioWrite(pin, value);
}
