/*
 * Reads, stores and applies the CPU core ratio, and supplies the CMOS byte and thread pinning
 * items that this needs. Ratios are in hundredths, while the host sees an index in steps of 25.
 * Applying a ratio visits each processor through the core select item, sends the ratio to the SMU
 * and then records it through two linked items, where the next GetItem looks first.
 */
#include "plugin/items/clock/ClockItems.h"

#include "plugin/core/Arena.h"
#include "plugin/core/ItemLinks.h"
#include "plugin/core/Trace.h"
#include "plugin/platform/Processor.h"
#include "plugin/platform/Smu.h"

namespace {
constexpr DWORD kRatioMaximum = 10000;  // 100.00
constexpr DWORD kRatioStep = 25;
constexpr DWORD kScaleHundredths = 0x02000000;  // 800 - this: scale byte 0xFE
constexpr DWORD kHwcrBit21 = 1u << 21;
constexpr DWORD kAllProcessors = 0xFFFFFFFF;
constexpr DWORD kKeepAffinity = 255;
}  // namespace

C_CPU_RATIO_ITEM::C_CPU_RATIO_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD size, DWORD offset)
    : C_OCMR_ITEM(descriptor, size, offset), cpu_type_(GetCpuType()), capability_(0) {
  descriptor_.Default = (static_cast<int32_t>(CmosRatio()) - 800) / static_cast<int32_t>(kRatioStep);
  // The subtraction puts the scale into the top byte and the mask below takes it off again: a
  // minimum of 800 becomes 0xFE000320, and bare_minimum_ is 0x320, or 800. Count is then (10000 -
  // 800) / 25 + 1 = 369.
  descriptor_.Minimum = MinimumRatio() - kScaleHundredths;
  bare_minimum_ = descriptor_.Minimum & 0x00FFFFFF;
  descriptor_.Step = kRatioStep;
  descriptor_.Count = (kRatioMaximum - MinimumRatio()) / kRatioStep + 1;
  ZelkGetOverclockCap(cpu_type_, &capability_);
  if (!(capability_ & 1)) descriptor_.Attributes |= kItemReadOnly;
}

void C_CPU_RATIO_ITEM::GetItem(ITEM_VALUE* value) {
  // Record bytes 0x0E and 0x10 make 3600, which is index (3600 - 800) / 25 = 112. A record of 0
  // means none is stored, and P-state 0 is used.
  const DWORD record = (LinkedValue(kRatioRecordHighId) << 8) | LinkedValue(kRatioRecordLowId);
  const DWORD step = static_cast<DWORD>(descriptor_.Step);
  // Unsigned: a ratio below 8.00 gives a very large index.
  if (record != 0)
    value->Value = (record - 800) / step;
  else
    value->Value = (static_cast<DWORD>(PStateRatio(kMsrPState0)) - 800) / step;
  Trace("GetItem Cpu Ratio (%d)\n", record);
  value->Status = kStatusDone;
}

void C_CPU_RATIO_ITEM::SetItem(ITEM_VALUE* value) {
  value->Status = kStatusDone;
  // Persisting wins when both flags are set: the index is stored and nothing is applied.
  if (value->Flags & kSetPersist) {
    // The stored number is the index plus one (0: never set).
    WriteRaw(value->Value + 1);
    return;
  }
  if (!(value->Flags & kSetApplyNow) || descriptor_.ItemId != kApuMultiplierId) return;
  const DWORD processors = LogicalProcessorCount();
  for (BYTE i = 0; i < processors; ++i) {
    // The thread must be on processor i before the MSR is read and written back, or the bit would
    // be set on another processor.
    SetLinkedValue(kCoreSelectId, i, 0);
    WriteMsr(kMsrHwcr, ReadMsr(kMsrHwcr) | kHwcrBit21);
    // A BYTE counter would wrap from 255 to 0 and never end the loop with more than 255
    // processors.
    if (i == 0xFF) break;
  }
  SetLinkedValue(kCoreSelectId, 0, 0);
  const DWORD ratio = value->Value * static_cast<DWORD>(descriptor_.Step) + bare_minimum_;
  SetTargetRatio(cpu_type_, ratio);
  // The ratio is split into two bytes for GetItem to join again, after the SMU request has been
  // made.
  SetLinkedValue(kRatioRecordHighId, (ratio >> 8) & 0xFF, 0);
  SetLinkedValue(kRatioRecordLowId, ratio & 0xFF, 0);
  value->Status = kStatusDone;
}

void C_CMOS_DIRECT_ITEM::GetItem(ITEM_VALUE* value) {
  ReadRaw(&value->Value);
  value->Status = kStatusDone;
}

// Flags are not looked at, so each call writes the field at once.
void C_CMOS_DIRECT_ITEM::SetItem(ITEM_VALUE* value) {
  WriteRaw(value->Value);
  value->Status = kStatusDone;
}

C_CORE_SELECT_ITEM::C_CORE_SELECT_ITEM(const ITEM_DESCRIPTOR& descriptor) : C_ITEM(descriptor) {
  const DWORD threads = ThreadsPerCore();
  descriptor_.Count = static_cast<int32_t>(LogicalProcessorCount() / threads);
}

void C_CORE_SELECT_ITEM::GetItem(ITEM_VALUE* value) { value->Status = kStatusFailed; }

void C_CORE_SELECT_ITEM::SetItem(ITEM_VALUE* value) {
  value->Status = kStatusFailed;
  if (value->Value != kKeepAffinity) {
    // The mask keeps the shift within 32 bits, so 33 selects processor 1.
    const DWORD_PTR mask = static_cast<DWORD_PTR>(1) << (value->Value & 31);
    if (SetThreadAffinityMask(GetCurrentThread(), mask) == 0) {
      SetThreadAffinityMask(GetCurrentThread(), kAllProcessors);
      return;
    }
    // Gives up the time slice so that the thread can resume on the chosen processor before the
    // caller goes on.
    Sleep(0);
  }
  value->Status = kStatusDone;
}

namespace {

// The object is built in place at the given address, so each ItemClass row must pair this function
// with the size of the same class.
C_ITEM* ConstructCpuRatio(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs& a) {
  return new (at, kInArena) C_CPU_RATIO_ITEM(d, a.word[0], a.word[1]);
}
C_ITEM* ConstructCmosDirect(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs& a) {
  return new (at, kInArena) C_CMOS_DIRECT_ITEM(d, static_cast<uint8_t>(a.word[0]), static_cast<uint8_t>(a.word[1]),
                                               static_cast<uint8_t>(a.word[2]));
}
C_ITEM* ConstructCoreSelect(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs&) {
  return new (at, kInArena) C_CORE_SELECT_ITEM(d);
}

}  // namespace

constinit const ItemClass kCpuRatioItemClass = {sizeof(C_CPU_RATIO_ITEM), &ConstructCpuRatio};
constinit const ItemClass kCmosDirectItemClass = {sizeof(C_CMOS_DIRECT_ITEM), &ConstructCmosDirect};
constinit const ItemClass kCoreSelectItemClass = {sizeof(C_CORE_SELECT_ITEM), &ConstructCoreSelect};
