/*
 * Moves one parameter group of one regulator rail to or from the EC as a single frame under the
 * global lock. Both directions select page, rail and group, transfer the data bytes, select page 0
 * again and release the lock. Writes also raise the group's update request before the optional
 * commit.
 */
#include "plugin/items/vrm/VrmPage.h"

#include "plugin/platform/EmbeddedController.h"
#include "plugin/platform/GlobalLock.h"

namespace {

constexpr BYTE kVrmPage = 4;
constexpr BYTE kRail = 0x02;
constexpr BYTE kApply = 0x03;
constexpr BYTE kState = 0x05;
constexpr BYTE kStateClearA = 0x09;
constexpr BYTE kStateClearB = 0x0A;
constexpr BYTE kUpdateRequest = 0x25;
constexpr BYTE kPendingUpdates = 0x27;
constexpr BYTE kGroup = 0x29;

void OpenFrame(BYTE rail, BYTE group) {
  EcWriteRegister(kEcBankRegister, kVrmPage);
  EcWriteRegister(kRail, rail);
  EcWriteRegister(kGroup, group);
}

}  // namespace

// Expects the lock to be held and page 4 to be selected, as it does neither itself. The apply
// register's high nibble is kept, and a state outside 1 to 3 leaves the low nibble zero.
void CommitVrmUpdate() {
  const BYTE state = EcReadRegister(kState) & 0x0F;
  BYTE apply = EcReadRegister(kApply) & 0xF0;
  if (state == 1) {
    apply |= 0x01;
  } else if (state == 2) {
    apply |= 0x02;
  } else if (state == 3) {
    apply |= 0x02;
    EcWriteRegister(kStateClearA, 0);
    EcWriteRegister(kStateClearB, 0);
  }
  EcWriteRegister(kApply, apply);
}

bool WriteVrmGroup(BYTE rail, BYTE group, const VrmBytes* runs, DWORD run_count, bool commit) {
  if (!AcquireGlobalLock(3000)) return false;
  OpenFrame(rail, group);
  for (DWORD r = 0; r < run_count; ++r)
    for (BYTE i = 0; i < runs[r].length; ++i) EcWriteRegister(static_cast<BYTE>(runs[r].first + i), runs[r].bytes[i]);
  // Merging the pending bits keeps requests of other groups alive: pending 0x01 with group 2
  // writes 0x05.
  EcWriteRegister(kUpdateRequest, static_cast<BYTE>(EcReadRegister(kPendingUpdates) | (1u << group)));
  if (commit) CommitVrmUpdate();
  EcWriteRegister(kEcBankRegister, 0);
  ReleaseGlobalLock();
  return true;
}

bool ReadVrmGroup(BYTE rail, BYTE group, BYTE first, BYTE count, BYTE* out) {
  if (!AcquireGlobalLock(3000)) return false;
  OpenFrame(rail, group);
  for (BYTE i = 0; i < count; ++i) out[i] = EcReadRegister(static_cast<BYTE>(first + i));
  EcWriteRegister(kEcBankRegister, 0);
  ReleaseGlobalLock();
  return true;
}
