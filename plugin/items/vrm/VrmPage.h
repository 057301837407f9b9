// The VRM command page: page 4 of the first EC channel.
//   0x02 rail (0 CPU core, 1 VDDSOC)      0x29 parameter group
//   0x2A.. parameter data of the group    0x27 pending update bits
//   0x25 update request (0x27 | the group's bit 1 << group)
//   0x05 bits 0-3 controller state        0x03 apply bits
//   0x09, 0x0A cleared on commit in state 3
//   0x1A CPU rail output current (A)
// Every access is made under the ACPI global lock; page 0 is selected again
// before it is released.
#pragma once

#include "os/include/WinApi.h"

constexpr BYTE kVrmRailCpu = 0;
constexpr BYTE kVrmRailSoc = 1;
constexpr BYTE kVrmGroupLoadLine = 0;
constexpr BYTE kVrmGroupCurrent = 1;
constexpr BYTE kVrmGroupFrequency = 2;
constexpr BYTE kVrmGroupDuty = 3;
constexpr BYTE kVrmGroupPhase = 4;
constexpr BYTE kVrmDataFirst = 0x2A;
constexpr BYTE kVrmCurrentRegister = 0x1A;

// Bytes to store in one parameter group: length bytes from register first.
struct VrmBytes {
  BYTE first;
  BYTE length;
  const BYTE* bytes;
};

// One write frame: rail, group, each run of bytes, the update request and,
// for committed groups, CommitVrmUpdate. false when the lock was not had.
bool WriteVrmGroup(BYTE rail, BYTE group, const VrmBytes* runs, DWORD run_count, bool commit);

// One read frame: rail, group, then count registers from first into out.
// false (out untouched) when the lock was not had.
bool ReadVrmGroup(BYTE rail, BYTE group, BYTE first, BYTE count, BYTE* out);

// Reads register 0x05's state and sets the apply bits of register 0x03.
void CommitVrmUpdate();
