/*
 * Accesses banked monitor registers through an index and data port pair, selecting the bank before
 * each access so that no earlier selection is relied on.
 */
#include "plugin/platform/HardwareMonitor.h"

#include "plugin/platform/Registers.h"

namespace {

constexpr WORD kIndexPort = 0x295;
constexpr WORD kDataPort = 0x296;
constexpr BYTE kBankSelect = 0x4E;

void SelectRegister(BYTE bank, BYTE reg) {
  PortWrite8(kIndexPort, kBankSelect);
  const BYTE old = PortRead8(kDataPort);
  PortWrite8(kIndexPort, kBankSelect);
  // An old value of 0x83 with bank 2 gives 0x82.
  PortWrite8(kDataPort, static_cast<BYTE>((old & 0xF0) | (bank & 0x0F)));
  PortWrite8(kIndexPort, reg);
}

}  // namespace

BYTE HwmRead(BYTE bank, BYTE reg) {
  SelectRegister(bank, reg);
  return PortRead8(kDataPort);
}

void HwmWrite(BYTE bank, BYTE reg, BYTE value) {
  SelectRegister(bank, reg);
  PortWrite8(kDataPort, value);
}
