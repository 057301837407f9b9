/*
 * Reaches the rail regulators through banked EC registers: each access selects a bank, then a rail
 * or window index, moves a 16-bit value as two bytes and puts bank 0 back. Those selections are
 * state held by the controller, so a whole access must run under one hold of the lock or another
 * would redirect its later registers. The two offset-byte functions touch no hardware; they
 * convert between an item's index and the regulator's sign-and-magnitude byte.
 */
#include "plugin/items/voltage/RailAccess.h"

#include "plugin/core/CachedItem.h"
#include "plugin/platform/EmbeddedController.h"
#include "plugin/platform/SuperIo.h"
#include "plugin/platform/VariableMailbox.h"

namespace {

constexpr BYTE kRegulatorBank = 4;
constexpr BYTE kRailSelect = 0x02;
constexpr BYTE kModeSelect = 0x03;
constexpr BYTE kModeReport = 0x05;
constexpr BYTE kFixedHigh = 0x07;
constexpr BYTE kFixedLow = 0x08;
constexpr BYTE kOffsetHigh = 0x09;
constexpr BYTE kOffsetLow = 0x0A;

constexpr BYTE kWindowBank = 2;
constexpr BYTE kWindowIndex = 0x50;
constexpr BYTE kWindowHigh = 0x53;
constexpr BYTE kWindowLow = 0x54;
constexpr BYTE kGateA = 0x59;
constexpr BYTE kGateB = 0x5D;
constexpr BYTE kGateBit = 0x40;

constexpr DWORD kExtendedRangePin = 40;
constexpr DWORD kExtendedRangeField = 0x1E6;

void SelectRail(BYTE rail) {
  EcWriteRegister(kEcBankRegister, kRegulatorBank);
  EcWriteRegister(kRailSelect, rail);
}

bool Gated(BYTE index) { return index >= 9 && index <= 11; }

void SetBits(BYTE reg, BYTE bits) { EcWriteRegister(reg, EcReadRegister(reg) | bits); }
void ClearBits(BYTE reg, BYTE bits) { EcWriteRegister(reg, EcReadRegister(reg) & static_cast<BYTE>(~bits)); }

// Bit 0x40 of gate B tells open from closed: clear opens, set closes, while gate A's bit is set in
// both cases. The read-modify-write keeps the other bits of both registers. The window bank must
// already be selected.
void OpenGate(BYTE index) {
  if (!Gated(index)) return;
  SetBits(kGateA, kGateBit);
  ClearBits(kGateB, kGateBit);
}

void CloseGate(BYTE index) {
  if (!Gated(index)) return;
  SetBits(kGateA, kGateBit);
  SetBits(kGateB, kGateBit);
}

}  // namespace

RegulatorState ReadRegulator(BYTE rail) {
  SelectRail(rail);
  RegulatorState state;
  state.mode = EcReadRegister(kModeReport) & 0x0F;
  state.fixed_code = static_cast<WORD>((EcReadRegister(kFixedHigh) << 8) | EcReadRegister(kFixedLow));
  state.offset_code = static_cast<WORD>((EcReadRegister(kOffsetHigh) << 8) | EcReadRegister(kOffsetLow));
  EcWriteRegister(kEcBankRegister, 0);
  return state;
}

BYTE ReadRegulatorMode(BYTE rail) {
  SelectRail(rail);
  const BYTE mode = EcReadRegister(kModeReport) & 0x0F;
  EcWriteRegister(kEcBankRegister, 0);
  return mode;
}

void WriteRegulatorCode(BYTE rail, WORD fixed_code, WORD offset_code) {
  SelectRail(rail);
  const BYTE mode = EcReadRegister(kModeReport) & 0x0F;
  // Read before the code is written so that the high nibble can go back: 0xA1 becomes 0xA2 in
  // offset mode. The mode nibble is written last, once both code bytes are in place.
  const BYTE select = EcReadRegister(kModeSelect);
  BYTE used;
  if (mode == kRegulatorModeFixed) {
    EcWriteRegister(kFixedHigh, static_cast<BYTE>(fixed_code >> 8));
    EcWriteRegister(kFixedLow, static_cast<BYTE>(fixed_code));
    used = kRegulatorModeFixed;
  } else {
    EcWriteRegister(kOffsetHigh, static_cast<BYTE>(offset_code >> 8));
    EcWriteRegister(kOffsetLow, static_cast<BYTE>(offset_code));
    used = kRegulatorModeOffset;
  }
  EcWriteRegister(kModeSelect, static_cast<BYTE>((select & 0xF0) | used));
  EcWriteRegister(kEcBankRegister, 0);
}

WORD ReadVoltageWindow(BYTE index) {
  EcWriteRegister(kEcBankRegister, kWindowBank);
  OpenGate(index);
  EcWriteRegister(kWindowIndex, index);
  const WORD value = static_cast<WORD>((EcReadRegister(kWindowHigh) << 8) | EcReadRegister(kWindowLow));
  CloseGate(index);
  EcWriteRegister(kEcBankRegister, 0);
  return value;
}

void WriteVoltageWindow(BYTE index, WORD value) {
  EcWriteRegister(kEcBankRegister, kWindowBank);
  OpenGate(index);
  EcWriteRegister(kWindowIndex, index);
  EcWriteRegister(kWindowHigh, static_cast<BYTE>(value >> 8));
  EcWriteRegister(kWindowLow, static_cast<BYTE>(value));
  CloseGate(index);
  EcWriteRegister(kEcBankRegister, 0);
}

// In mode 1 a clear sign bit lies below ref, in the others above it. With ref 20, byte 0x05 gives
// 15 in mode 1 and 25 otherwise, and 0x85 the reverse.
DWORD IndexFromOffsetByte(DWORD mode, DWORD ref, BYTE v) {
  const DWORD magnitude = v & 0x7F;
  const bool negative = (v & 0x80) != 0;
  switch (mode) {
    case 1:
      if (v == 0) return ref;
      return negative ? ref + magnitude : ref - v;
    case 2:
      return negative ? ref - magnitude : ref + v;
    default:
      if (v == 0) return ref;
      return negative ? ref - magnitude : ref + v;
  }
}

// In mode 1 an index equal to ref gives 0x80, which IndexFromOffsetByte still reads as ref because
// its magnitude is 0.
DWORD OffsetByteFromIndex(DWORD mode, DWORD ref, DWORD index) {
  if (mode == 1) return index < ref ? ref - index : (index - ref) | 0x80;
  return index < ref ? (ref - index) | 0x80 : index - ref;
}

BYTE ExtendedVoltageRange() {
  if (OemLib::ReadSioGpioLevel(kExtendedRangePin) != 0) return 0;
  return GetVariableField(kOcmrName, kOcmrGuid, kExtendedRangeField, 1) & 0xFF ? 1 : 0;
}
