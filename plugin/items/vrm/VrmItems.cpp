/*
 * Maps the options of the VRM items to register bytes and back. C_VRM_ITEM dispatches on its item
 * ID: SetItem hands table rows or computed words to WriteVrmGroup as runs of consecutive
 * registers, and GetItem reads part of the same group and searches for the option that fits. The
 * two frequency modes live in the object and never reach the registers. The phase and manual items
 * of a rail share five registers, so writing one changes what the other reports.
 * C_EC_VRM_IPV_VALUE instead multiplies two live readings taken under the global lock.
 */
#include "plugin/items/vrm/VrmItems.h"

#include "plugin/core/Arena.h"
#include "plugin/core/CachedItem.h"
#include "plugin/core/Memory.h"
#include "plugin/core/Trace.h"
#include "plugin/items/vrm/VrmPage.h"
#include "plugin/platform/EmbeddedController.h"
#include "plugin/platform/GlobalLock.h"
#include "plugin/platform/Registers.h"
#include "plugin/platform/VariableMailbox.h"

namespace {

constexpr DWORD kLoadLineId = 0x0E080020;
constexpr DWORD kCpuCurrentId = 0x0E080021;
constexpr DWORD kCpuFrequencyModeId = 0x0E070022;
constexpr DWORD kCpuFixedFrequencyId = 0x0E010025;
constexpr DWORD kSpreadSpectrumId = 0x0E070023;
constexpr DWORD kDutyControlId = 0x0E080024;
constexpr DWORD kCpuPhaseId = 0x0E080026;
constexpr DWORD kCpuManualId = 0x0E080027;
constexpr DWORD kSocCurrentId = 0x0E080029;
constexpr DWORD kSocFrequencyModeId = 0x0E070082;
constexpr DWORD kSocFixedFrequencyId = 0x0E010085;
constexpr DWORD kSocPhaseId = 0x0E080086;
constexpr DWORD kSocManualId = 0x0E080087;

// "VARSTORE_OCMR_SETTINGS_NAME" bytes of the two frequency modes.
constexpr DWORD kCpuFrequencyModeField = 779;
constexpr DWORD kSocFrequencyModeField = 790;

// --- Load-line calibration (rail 0, group 0) -----------------------------------
constexpr WORD kLoadLineWords[9] = {0, 90, 75, 56, 50, 37, 26, 15, 1};
// Options 1 to 4 share a block, as do 5 to 7, so a block does not identify its option. GetItem
// goes by kLoadLineWords instead, whose nine values must therefore stay different from each other.
constexpr BYTE kLoadLineBlockOf[9] = {0, 1, 1, 1, 1, 2, 2, 2, 3};
constexpr BYTE kLoadLineBlockLength = 37;  // registers 0x2A..0x4E
constexpr BYTE kLoadLineBlocks[4][kLoadLineBlockLength] = {
    {145, 110, 130, 131, 100, 50, 80, 131, 45, 1, 150, 70, 100, 131, 80, 45, 100, 51, 50,
     1,   110, 30,  100, 131, 80, 30, 70,  51, 50, 1, 125, 0, 34, 17, 66, 1, 7},
    {145, 110, 130, 131, 100, 50, 80, 131, 45, 1, 130, 40, 100, 131, 70, 35, 70, 51, 50,
     1,   110, 30,  100, 131, 70, 30, 50,  51, 50, 1, 125, 0, 34, 17, 66, 1, 7},
    {145, 110, 130, 131, 100, 50, 80, 131, 45, 1, 150, 70, 100, 131, 80, 45, 100, 51, 50,
     1,   110, 30,  100, 131, 80, 30, 70,  51, 50, 1, 125, 0, 34, 17, 66, 1, 7},
    {145, 110, 130, 131, 100, 50, 80, 131, 45, 1, 130, 40, 100, 131, 80, 45, 90, 51, 50,
     1,   110, 55,  100, 131, 80, 40, 85,  51, 50, 1, 125, 0, 34, 17, 66, 1, 7},
};
constexpr BYTE kLoadLineWordRegister = 0x4F;  // low, then high at 0x50

// --- Current capability (group 1): register 0x2A per option -----------------------
constexpr BYTE kCpuCurrentValues[5] = {201, 211, 221, 231, 241};
constexpr BYTE kSocCurrentValues[5] = {160, 180, 200, 220, 240};

// --- Switching frequency and spread spectrum (group 2) -----------------------------
constexpr WORD kCpuFrequencyBase = 2173;
constexpr WORD kCpuFrequencyStep = 25;
constexpr DWORD kCpuFrequencyOptions = 12;
constexpr WORD kSocFrequencyWords[4] = {2248, 2298, 2348, 2398};
constexpr WORD kSpreadWords[2] = {0x0000, 0xE50C};  // "On", "Off"

// --- Power duty control (group 3): registers 0x2A..0x31 -----------------------------
constexpr BYTE kDutyPatterns[2][8] = {{1, 0, 32, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 0, 0, 0}};

// --- Power phase control and manual adjustment (group 4): 0x2B..0x2F ------------------
constexpr BYTE kPhaseFirst = 0x2B;
constexpr BYTE kPhaseLength = 5;
// One past the last row of the phase patterns, so it must never index them.
constexpr BYTE kPhaseResponse = 3;  // "Power Phase Response": the manual patterns
constexpr BYTE kCpuPhasePatterns[3][kPhaseLength] = {{0, 240, 0, 15, 3}, {50, 12, 129, 234, 0}, {0, 0, 0, 0, 3}};
constexpr BYTE kSocPhasePatterns[3][kPhaseLength] = {{0, 0, 0, 6, 3}, {0, 0, 0, 10, 0}, {0, 0, 0, 0, 3}};
constexpr BYTE kCpuManualPatterns[4][kPhaseLength] = {{0, 0, 1, 45, 3}, {0, 0, 1, 77, 3}, {0, 0, 1, 109, 3}, {0, 0, 1, 141, 3}};
constexpr BYTE kSocManualPatterns[4][kPhaseLength] = {{0, 0, 0, 13, 3}, {0, 0, 0, 11, 3}, {0, 0, 0, 9, 3}, {0, 0, 0, 4, 3}};
// Also a real option number, so a manual reading of 1 means either a match with row 1 or no match.
constexpr DWORD kManualNoMatch = 1;  // "Fast"

// Compares whole rows and returns the first that matches. The caller chooses no_match: an option
// to fall back on, or a value beyond the rows, such as 0xFF, to detect a miss.
template <DWORD Rows, DWORD Length>
DWORD FindPattern(const BYTE (&patterns)[Rows][Length], const BYTE* bytes, DWORD no_match) {
  for (DWORD row = 0; row < Rows; ++row)
    if (SameBytes(patterns[row], bytes, Length)) return row;
  return no_match;
}

// A word that is not in the table reads as option 0, just like a match in the first place.
template <DWORD N>
DWORD FindWord(const WORD (&words)[N], WORD word) {
  for (DWORD i = 0; i < N; ++i)
    if (words[i] == word) return i;
  return 0;
}

// The read side of the current-capability lists: the list with its first
// value doubled; position p gives index p - 1 (0 at position 0), and a value
// that is not found gives the position after the list.
DWORD CurrentIndex(const BYTE (&values)[5], BYTE reg) {
  // With the CPU values, 201 stops at position 0 and gives 0, 211 stops at 2 and gives 1, and 241
  // stops at 5 and gives 4. A byte of 90 runs to position 6 and gives 5, one past the last option.
  const BYTE doubled[6] = {values[0], values[0], values[1], values[2], values[3], values[4]};
  DWORD p = 0;
  while (p < 6 && doubled[p] != reg) ++p;
  return p == 0 ? 0 : p - 1;
}

// IDs not listed here go to the CPU rail, among them load-line, spread spectrum and duty control.
// A new SOC item has to be added, or its accesses would reach the CPU rail.
bool IsSoc(DWORD id) {
  return id == kSocCurrentId || id == kSocFrequencyModeId || id == kSocFixedFrequencyId || id == kSocPhaseId ||
         id == kSocManualId;
}

void PutWordHighLow(BYTE* out, WORD word) {
  out[0] = static_cast<BYTE>(word >> 8);
  out[1] = static_cast<BYTE>(word);
}

}  // namespace

// The variable is read once, at construction, and only by the two frequency-mode items; GetItem
// then reports the member.
C_VRM_ITEM::C_VRM_ITEM(const ITEM_DESCRIPTOR& descriptor) : C_ITEM(descriptor) {
  if (descriptor_.ItemId == kCpuFrequencyModeId)
    cpu_frequency_mode_ = static_cast<BYTE>(GetVariableField(kOcmrName, kOcmrGuid, kCpuFrequencyModeField, 1));
  else if (descriptor_.ItemId == kSocFrequencyModeId)
    soc_frequency_mode_ = static_cast<BYTE>(GetVariableField(kOcmrName, kOcmrGuid, kSocFrequencyModeField, 1));
}

void C_VRM_ITEM::GetItem(ITEM_VALUE* value) {
  const DWORD id = descriptor_.ItemId;
  const BYTE rail = IsSoc(id) ? kVrmRailSoc : kVrmRailCpu;
  // Eight bytes hold the longest read, the duty pattern. When a group cannot be read, index stays
  // 0 and the item reports option 0.
  BYTE bytes[8] = {};
  DWORD index = 0;
  switch (id) {
    case kLoadLineId:
      if (ReadVrmGroup(rail, kVrmGroupLoadLine, kLoadLineWordRegister, 2, bytes))
        index = FindWord(kLoadLineWords, static_cast<WORD>(bytes[0] | (bytes[1] << 8)));
      break;
    case kCpuCurrentId:
    case kSocCurrentId:
      if (ReadVrmGroup(rail, kVrmGroupCurrent, kVrmDataFirst, 1, bytes))
        index = CurrentIndex(id == kCpuCurrentId ? kCpuCurrentValues : kSocCurrentValues, bytes[0]);
      break;
    case kCpuFixedFrequencyId:
    case kSocFixedFrequencyId:
      if (ReadVrmGroup(rail, kVrmGroupFrequency, 0x2B, 2, bytes)) {
        // High byte first: 0x08 at 0x2B and 0xC8 at 0x2C make 2248, which is CPU option 3 and SOC
        // option 0.
        const WORD word = static_cast<WORD>((bytes[0] << 8) | bytes[1]);
        if (id == kSocFixedFrequencyId) {
          index = FindWord(kSocFrequencyWords, word);
        } else {
          for (DWORD i = 0; i < kCpuFrequencyOptions; ++i)
            if (word == kCpuFrequencyBase + kCpuFrequencyStep * i) index = i;
        }
      }
      break;
    case kSpreadSpectrumId:
      if (ReadVrmGroup(rail, kVrmGroupFrequency, 0x2F, 2, bytes))
        index = FindWord(kSpreadWords, static_cast<WORD>(bytes[0] | (bytes[1] << 8)));
      break;
    case kDutyControlId:
      if (ReadVrmGroup(rail, kVrmGroupDuty, kVrmDataFirst, 8, bytes)) index = FindPattern(kDutyPatterns, bytes, 0);
      break;
    case kCpuPhaseId:
    case kSocPhaseId:
      if (ReadVrmGroup(rail, kVrmGroupPhase, kPhaseFirst, kPhaseLength, bytes)) {
        const bool soc = id == kSocPhaseId;
        index = FindPattern(soc ? kSocPhasePatterns : kCpuPhasePatterns, bytes, kPhaseResponse);
        // Option 3 stands only if the bytes match a manual pattern. CPU bytes 0, 0, 1, 77, 3 miss
        // the three phase rows but match manual row 1, so this item reports 3 and the manual item
        // 1. Bytes found in neither table give 0.
        if (index == kPhaseResponse &&
            FindPattern(soc ? kSocManualPatterns : kCpuManualPatterns, bytes, 0xFF) == 0xFF)
          index = 0;
      }
      break;
    case kCpuManualId:
    case kSocManualId:
      index = kManualNoMatch;
      if (ReadVrmGroup(rail, kVrmGroupPhase, kPhaseFirst, kPhaseLength, bytes))
        index = FindPattern(id == kSocManualId ? kSocManualPatterns : kCpuManualPatterns, bytes, kManualNoMatch);
      else
        index = 0;
      break;
    case kCpuFrequencyModeId:
      index = cpu_frequency_mode_;
      break;
    case kSocFrequencyModeId:
      index = soc_frequency_mode_;
      break;
  }
  value->Value = index;
  value->Status = kStatusDone;
}

void C_VRM_ITEM::SetItem(ITEM_VALUE* value) {
  value->Status = kStatusDone;
  const DWORD id = descriptor_.ItemId;
  const BYTE index = static_cast<BYTE>(value->Value);
  const BYTE rail = IsSoc(id) ? kVrmRailSoc : kVrmRailCpu;
  // Only the member changes: any non-zero value becomes 1, and no register or variable is written.
  if (id == kCpuFrequencyModeId || id == kSocFrequencyModeId) {
    (id == kCpuFrequencyModeId ? cpu_frequency_mode_ : soc_frequency_mode_) = value->Value != 0 ? 1 : 0;
    return;
  }
  // An index past the item's options changes nothing.
  if (descriptor_.Count > 0 && index >= static_cast<DWORD>(descriptor_.Count)) return;
  switch (id) {
    case kLoadLineId: {
      const BYTE word[2] = {static_cast<BYTE>(kLoadLineWords[index]), static_cast<BYTE>(kLoadLineWords[index] >> 8)};
      // The block comes from the shared row and the word from the option itself: option 6 writes
      // block 2, then 26 and 0 as the low and high byte.
      const VrmBytes runs[2] = {{kVrmDataFirst, kLoadLineBlockLength, kLoadLineBlocks[kLoadLineBlockOf[index]]},
                                {kLoadLineWordRegister, 2, word}};
      WriteVrmGroup(rail, kVrmGroupLoadLine, runs, 2, true);
      break;
    }
    case kCpuCurrentId:
    case kSocCurrentId: {
      const BYTE* values = id == kCpuCurrentId ? kCpuCurrentValues : kSocCurrentValues;
      const VrmBytes run = {kVrmDataFirst, 1, &values[index]};
      WriteVrmGroup(rail, kVrmGroupCurrent, &run, 1, true);
      break;
    }
    case kCpuFixedFrequencyId:
    case kSocFixedFrequencyId: {
      const WORD word = id == kCpuFixedFrequencyId ? static_cast<WORD>(kCpuFrequencyBase + kCpuFrequencyStep * index)
                                                   : kSocFrequencyWords[index];
      // The leading byte puts 0 in register 0x2A, which the spread-spectrum write sets to 1; the
      // word follows at 0x2B and 0x2C, where GetItem reads it.
      BYTE bytes[3] = {0, 0, 0};
      PutWordHighLow(&bytes[1], word);
      const VrmBytes run = {kVrmDataFirst, 3, bytes};
      WriteVrmGroup(rail, kVrmGroupFrequency, &run, 1, false);
      break;
    }
    case kSpreadSpectrumId: {
      const BYTE head[1] = {1};
      const BYTE body[4] = {1, 10, static_cast<BYTE>(kSpreadWords[index]), static_cast<BYTE>(kSpreadWords[index] >> 8)};
      // The gap between the runs leaves out 0x2B and 0x2C, the switching-frequency word. Starting
      // at 0x2D puts the last two body bytes at 0x2F and 0x30, the pair GetItem reads.
      const VrmBytes runs[2] = {{kVrmDataFirst, 1, head}, {0x2D, 4, body}};
      WriteVrmGroup(rail, kVrmGroupFrequency, runs, 2, false);
      break;
    }
    case kDutyControlId: {
      const VrmBytes run = {kVrmDataFirst, 8, kDutyPatterns[index]};
      WriteVrmGroup(rail, kVrmGroupDuty, &run, 1, false);
      break;
    }
    case kCpuPhaseId:
    case kSocPhaseId: {
      if (index == kPhaseResponse) break;  // the manual adjustment's patterns stay
      const VrmBytes run = {kPhaseFirst, kPhaseLength, id == kSocPhaseId ? kSocPhasePatterns[index] : kCpuPhasePatterns[index]};
      WriteVrmGroup(rail, kVrmGroupPhase, &run, 1, true);
      break;
    }
    case kCpuManualId:
    case kSocManualId: {
      const VrmBytes run = {kPhaseFirst, kPhaseLength, id == kSocManualId ? kSocManualPatterns[index] : kCpuManualPatterns[index]};
      WriteVrmGroup(rail, kVrmGroupPhase, &run, 1, true);
      break;
    }
  }
}

namespace {
constexpr WORD kCoreVoltagePort = 0x0A00;
}  // namespace

void C_EC_VRM_IPV_VALUE::GetItem(ITEM_VALUE* value) {
  Trace("C_EC_VRM_IPV_VALUE::GetItem start\n");
  if (!AcquireGlobalLock(3000)) return;
  EcWriteRegister(kEcBankRegister, 4);
  EcWriteRegister(0x02, kVrmRailCpu);
  const DWORD current = EcReadRegister(kVrmCurrentRegister);
  // Bank 0 goes back before the lock is released, so the next holder finds it selected.
  EcWriteRegister(kEcBankRegister, 0);
  Trace("bCurrent = %d\n", current);
  // Multiplies before dividing to keep the fraction of 8072 / 909, about 8.88: a reading of 150
  // gives 1210800 / 909 = 1332, where dividing first would give 1200. With a current of 40 the
  // result is 53280.
  const DWORD voltage = static_cast<DWORD>(PortRead8(kCoreVoltagePort)) * 8072 / 909;
  Trace("nVoltage = %d\n", voltage);
  const DWORD power = current * voltage;
  Trace("nPower = %d\n", power);
  value->Value = power;
  ReleaseGlobalLock();
  value->Status = kStatusDone;
}

namespace {
// The row's arguments are ignored: the item ID in the descriptor alone decides what a C_VRM_ITEM
// does.
C_ITEM* ConstructVrm(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs&) { return new (at, kInArena) C_VRM_ITEM(d); }
C_ITEM* ConstructIpv(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs&) { return new (at, kInArena) C_EC_VRM_IPV_VALUE(d); }
}  // namespace

constinit const ItemClass kVrmItemClass = {sizeof(C_VRM_ITEM), &ConstructVrm};
constinit const ItemClass kEcVrmIpvValueClass = {sizeof(C_EC_VRM_IPV_VALUE), &ConstructIpv};
