/*
 * Reads and changes Super I/O registers through an index/data port pair and builds GPIO pin
 * control on top. Each register helper is one complete session: Enter opens configuration mode and
 * selects device and register, the data port is accessed, and Leave closes it. The OemLib routines
 * turn a pin number into a table row and bit mask, then call those helpers.
 */
#include "plugin/platform/SuperIo.h"

#include "plugin/core/Trace.h"
#include "plugin/platform/Registers.h"

namespace {

constexpr WORD kIndexPort = 0x2E;
constexpr WORD kDataPort = 0x2F;
constexpr BYTE kEnterKey = 0x87;
constexpr BYTE kExitKey = 0xAA;
constexpr BYTE kLdnSelect = 0x07;
constexpr BYTE kEnableRegister = 0x30;

void Enter(BYTE ldn, BYTE reg) {
  PortWrite8(kIndexPort, kEnterKey);
  PortWrite8(kIndexPort, kEnterKey);
  PortWrite8(kIndexPort, kLdnSelect);
  PortWrite8(kDataPort, ldn);
  // Leaves the index on the wanted register, so the caller's next data port accesses reach it.
  PortWrite8(kIndexPort, reg);
}

void Leave() { PortWrite8(kIndexPort, kExitKey); }

struct SioPin {
  const SIO_GPIO_GROUP* group;
  BYTE mask;
};

// false (after the trace) for a pin with bit 8 or 9 or a group above 9.
bool DecodePin(DWORD pin, SioPin* out) {
  // Only the low 8 bits count. Pin 57 is group 5, bit 7: mask 0x80, device 0x09, registers 0xF4
  // and 0xF5. Pins 58 and 100 are refused, which also keeps the index inside the ten-row table.
  const DWORD number = pin & 0xFF;
  const DWORD group = number / 10;
  const DWORD bit = number % 10;
  if (bit > 7 || group > 9) {
    Trace("Pin Number over 7 or Pin Group over 9.\n");
    return false;
  }
  out->group = &kSioGpioGroups[group];
  out->mask = static_cast<BYTE>(1u << bit);
  return true;
}

}  // namespace

//  group: identifier, LDN, enable bit, direction register, data register
constinit const SIO_GPIO_GROUP kSioGpioGroups[kSioGpioGroupCount] = {
    {0xE9, 0x08, 0x02, 0xE0, 0xE1}, {0xE0, 0x08, 0x80, 0xF0, 0xF1}, {0xE1, 0x09, 0x01, 0xE0, 0xE1},
    {0xE2, 0x09, 0x02, 0xE4, 0xE5}, {0xE3, 0x09, 0x04, 0xF0, 0xF1}, {0xE4, 0x09, 0x08, 0xF4, 0xF5},
    {0xE5, 0x07, 0x01, 0xF4, 0xF5}, {0xE6, 0x07, 0x02, 0xE0, 0xE1}, {0xE7, 0x07, 0x04, 0xE4, 0xE5},
    {0xEA, 0x07, 0x08, 0xE8, 0xE9},
};

BYTE SioRead(BYTE ldn, BYTE reg) {
  Enter(ldn, reg);
  const BYTE value = PortRead8(kDataPort);
  Leave();
  return value;
}

void SioWrite(BYTE ldn, BYTE reg, BYTE value) {
  Enter(ldn, reg);
  PortWrite8(kDataPort, value);
  Leave();
}

// The read and the write share one session because the index stays on the register between them.
void SioSetBits(BYTE ldn, BYTE reg, BYTE mask) {
  Enter(ldn, reg);
  PortWrite8(kDataPort, static_cast<BYTE>(PortRead8(kDataPort) | mask));
  Leave();
}

void SioClearBits(BYTE ldn, BYTE reg, BYTE mask) {
  Enter(ldn, reg);
  PortWrite8(kDataPort, static_cast<BYTE>(PortRead8(kDataPort) & ~mask));
  Leave();
}

void OemLib::ConfigSioGpio(DWORD pin, DWORD in_out, DWORD level) {
  Trace("OemLib::ConfigSioGpio, Pin = %d, InOut = %d, Level = %d.\n", pin & 0xFF, in_out & 0xFF, level & 0xFF);
  SioPin p;
  if (!DecodePin(pin, &p)) return;
  // Groups on one device share this register (device 0x09 serves groups 2 to 5), so the bit is
  // added without disabling the others.
  SioSetBits(p.group->Ldn, kEnableRegister, p.group->EnableBit);
  if (in_out != 0) {
    SioSetBits(p.group->Ldn, p.group->DirectionRegister, p.mask);
    return;
  }
  SioClearBits(p.group->Ldn, p.group->DirectionRegister, p.mask);
  if (level != 0)
    SioSetBits(p.group->Ldn, p.group->DataRegister, p.mask);
  else
    SioClearBits(p.group->Ldn, p.group->DataRegister, p.mask);
}

// A refused pin also gives 0, the same as a clear data bit.
DWORD OemLib::ReadSioGpioLevel(DWORD pin) {
  Trace("OemLib::ReadSioGpioLevel, Pin = %d.\n", pin & 0xFF);
  SioPin p;
  if (!DecodePin(pin, &p)) return 0;
  return (SioRead(p.group->Ldn, p.group->DataRegister) & p.mask) ? 1 : 0;
}
