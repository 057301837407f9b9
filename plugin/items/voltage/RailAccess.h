// Register paths of the rail items: the embedded controller's regulator
// interface (bank 4) and voltage window (bank 2), the offset-byte
// conventions of the regulators, and the extended-range condition.
// Callers hold the ACPI global lock around each access.
#pragma once

#include "os/include/WinApi.h"

// Regulator interface, EC bank 4: register 2 selects the rail, register 5's
// low nibble reports the mode, 7/8 hold the fixed-voltage code (high, low),
// 9/10 the offset code, register 3's low nibble selects the mode to use.
constexpr BYTE kRegulatorModeFixed = 1;
constexpr BYTE kRegulatorModeOffset = 2;

struct RegulatorState {
  BYTE mode;        // register 5 & 0x0F
  WORD fixed_code;  // registers 7, 8
  WORD offset_code; // registers 9, 10
};

// Selects the rail, reads its state; bank 0 again afterwards.
RegulatorState ReadRegulator(BYTE rail);
// The current mode only (construction-time range choice).
BYTE ReadRegulatorMode(BYTE rail);
// One write frame: select the rail, read its mode; in mode 1 write the
// fixed code, otherwise the offset code; select the mode used in register
// 3's low nibble (its high nibble kept); bank 0 again.
void WriteRegulatorCode(BYTE rail, WORD fixed_code, WORD offset_code);

// Voltage window, EC bank 2: index to register 0x50, value at 0x53 (high)
// and 0x54 (low). Indexes 9-11 are reached through the window gate.
WORD ReadVoltageWindow(BYTE index);
void WriteVoltageWindow(BYTE index, WORD value);

// Offset-byte conventions (the parameter block's mode), ref = index of zero
// offset. ByteFromIndex may give more than 255, which is never written.
DWORD IndexFromOffsetByte(DWORD mode, DWORD ref, BYTE v);
DWORD OffsetByteFromIndex(DWORD mode, DWORD ref, DWORD index);

// Super I/O GPIO pin 40 low and byte 0x1E6 of "VARSTORE_OCMR_SETTINGS_NAME"
// non-zero.
BYTE ExtendedVoltageRange();
