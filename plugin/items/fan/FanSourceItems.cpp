// Temperature sources of the fans: the sixteen source lists, the item that
// reads and writes them, and their programming into the hardware monitor's
// fan-control blocks and the EC's fan window.
#include "plugin/core/Trace.h"
#include "plugin/items/fan/FanHeaderTable.h"
#include "plugin/items/fan/FanItems.h"
#include "plugin/platform/EmbeddedController.h"
#include "plugin/platform/GlobalLock.h"
#include "plugin/platform/HardwareMonitor.h"
#include "plugin/platform/SuperIo.h"

namespace {

constexpr DWORD kSelectionLockTries = 1000;
// Fan indexes with a header row; a source list for 10..15 is refused
// before the table is read.
constexpr DWORD kFirstWritableFan = 1;

struct SourceRow {
  DWORD item;
  BYTE hwm_code;
  BYTE ec_index;
};
// Hardware-monitor code 11: a temperature the Super I/O takes from the EC.
constexpr BYTE kRelayCode = 11;
constexpr BYTE kRelayCodeBank11 = 31;
constexpr BYTE kUnmapped = 0xFF;
constexpr SourceRow kSources[] = {
    {0x0406002C, 11, 36},  // GPU Temperature
    {0x0406002D, 11, 37},  // DRAM Temperature
    {0x06030012, 28, 0},   // CPU
    {0x06030015, 16, 1},   // CPU Package
    {0x06030020, 1, 2},    // Motherboard
    {0x06030021, 11, 3},   // VRM
    {0x06030022, 11, 39},  // Chipset 1
    {0x06030023, 11, 40},  // Chipset 2
    {0x06030024, 13, 6},   // T Sensor
};

// Super I/O: LDN 7 register 0x28 bit 4 is cleared while sources change.
constexpr BYTE kSourceLatchLdn = 0x07;
constexpr BYTE kSourceLatchRegister = 0x28;
constexpr BYTE kSourceLatchBit = 0x10;

// Hardware-monitor fan block: source codes in bits 0-4.
constexpr BYTE kHwmSource1 = 0x00;
constexpr BYTE kHwmSource2 = 0x1D;
constexpr BYTE kHwmSource3 = 0x1E;
constexpr BYTE kHwmWeighted = 0x1F;
constexpr BYTE kCodeBits = 0x1F;

// EC fan window (bank 0) of the fan selected in 0x43.
constexpr BYTE kEcFanSelect = 0x43;
constexpr BYTE kEcSource1 = 0x44;
constexpr BYTE kEcSource2 = 0x45;
constexpr BYTE kEcSource3 = 0x46;
constexpr BYTE kEcWeight1 = 0x47;
constexpr BYTE kEcWeight2 = 0x48;
constexpr BYTE kEcWeight3 = 0x49;
constexpr BYTE kEcFanControl = 0x5A;
constexpr BYTE kEcRelayInUse = 0x01;

void WriteSourceCode(BYTE bank, BYTE reg, BYTE code) {
  HwmWrite(bank, reg, static_cast<BYTE>((HwmRead(bank, reg) & ~kCodeBits) | (code & kCodeBits)));
}

}  // namespace

void MapTemperatureSource(bool bank11, DWORD source_item, BYTE* hwm_code, BYTE* ec_index) {
  *hwm_code = kUnmapped;
  *ec_index = kUnmapped;
  for (const SourceRow& row : kSources) {
    if (row.item != source_item) continue;
    *hwm_code = bank11 && row.hwm_code == kRelayCode ? kRelayCodeBank11 : row.hwm_code;
    *ec_index = row.ec_index;
    return;
  }
}

void AerixMultiSourceSelection(DWORD source, DWORD fan, DWORD a, DWORD b, DWORD c) {
  Trace("AerixMultiSourceSelection, FanId = %x, Source = %x \n", fan, source);
  const FAN_HEADER_RECORD* row = FanHeader(fan);
  if (row == nullptr) return;
  if (!AcquireGlobalLock(kSelectionLockTries)) return;
  SioClearBits(kSourceLatchLdn, kSourceLatchRegister, kSourceLatchBit);

  const BYTE bank = row->HwmBank;
  const bool bank11 = bank == 11;
  const BYTE relay = bank11 ? kRelayCodeBank11 : kRelayCode;
  const bool multi = source == kNoSource;
  BYTE code[3] = {kUnmapped, kUnmapped, kUnmapped};
  BYTE index[3] = {kUnmapped, kUnmapped, kUnmapped};
  if (multi) {
    MapTemperatureSource(bank11, a, &code[0], &index[0]);
    MapTemperatureSource(bank11, b, &code[1], &index[1]);
    if (c != 0) MapTemperatureSource(bank11, c, &code[2], &index[2]);
  } else {
    MapTemperatureSource(bank11, source, &code[0], &index[0]);
  }

  // Does the EC have to relay a temperature for this fan?
  bool relayed = false;
  for (DWORD i = 0; i < 3; ++i)
    relayed = relayed || (bank == kHwmBankEcOnly ? index[i] != kUnmapped : code[i] == relay);

  if (bank != kHwmBankEcOnly) {
    HwmWrite(bank, kHwmWeighted, static_cast<BYTE>(HwmRead(bank, kHwmWeighted) & ~1));
    WriteSourceCode(bank, kHwmSource1, code[0]);
    if (multi) {
      for (BYTE& value : code)
        if (value == kUnmapped) value = bank11 ? 10 : 31;
      WriteSourceCode(bank, kHwmSource1, code[0]);
      WriteSourceCode(bank, kHwmSource2, code[1]);
      WriteSourceCode(bank, kHwmSource3, code[2]);
      HwmWrite(bank, kHwmWeighted, static_cast<BYTE>(HwmRead(bank, kHwmWeighted) | 1));
    }
  }

  EcWriteRegister(kEcBankRegister, 0);
  EcWriteRegister(kEcFanSelect, row->FanId);
  const bool weighted = relayed && multi;
  EcWriteRegister(kEcWeight1, weighted ? 0 : 0xFF);
  EcWriteRegister(kEcWeight2, 0);
  EcWriteRegister(kEcWeight3, 0);
  EcWriteRegister(kEcSource1, relayed ? index[0] : kUnmapped);
  EcWriteRegister(kEcSource2, weighted ? index[1] : kUnmapped);
  EcWriteRegister(kEcSource3, weighted ? index[2] : kUnmapped);
  const BYTE control = EcReadRegister(kEcFanControl);
  EcWriteRegister(kEcFanControl,
                  static_cast<BYTE>(relayed ? control | kEcRelayInUse : control & ~kEcRelayInUse));

  SioSetBits(kSourceLatchLdn, kSourceLatchRegister, kSourceLatchBit);
  ReleaseGlobalLock();
}

// Value = fan index; Buffer gets the list's sources and a terminator.
void C_FAN_MULTI_SOURCE_ITEM::GetItem(ITEM_VALUE* value) {
  Trace("Group04 MultiSource Switch - GetItem 0x%x.\n", ItemId());
  DWORD* out = static_cast<DWORD*>(value->Buffer);
  const C_FAN_SOURCE_LIST* list = value->Value < kSourceListCount ? FanSourceList(value->Value) : nullptr;
  const DWORD count = list != nullptr ? list->Count() : 0;
  if (out == nullptr || value->BufferSize < 4 * (count + 1)) {
    value->Status = kStatusFailed;  // no room for the sources and the terminator
    return;
  }
  if (list != nullptr) Trace("GetSourceCnt  = %08X:\t", count);
  for (DWORD i = 0; i < count; ++i) {
    out[i] = list->Source(i);
    Trace("GetSource = %08X:\t", out[i]);
  }
  out[count] = kNoSource;
  value->BufferSize = 4 * count;
  if (list == nullptr) value->BufferSize = 4;
  value->Status = kStatusDone;
}

// Buffer: [fan index, source 1, source 2, ...], ended by 0xFFFFFFFF or by
// BufferSize. Bad input is ignored with Status 1.
void C_FAN_MULTI_SOURCE_ITEM::SetItem(ITEM_VALUE* value) {
  Trace("Group04 MultiSource Switch - SetItem 0x%x.\n", ItemId());
  const DWORD* words = static_cast<const DWORD*>(value->Buffer);
  DWORD n = 0;
  const DWORD limit = words != nullptr ? value->BufferSize / 4 : 0;
  while (n < limit && words[n] != kNoSource) ++n;
  Trace("bSourceCnt = %08X.\n", n);
  value->Status = kStatusDone;
  if (n <= 1) return;
  const DWORD fan = words[0] & 0xFF;
  if (fan < kFirstWritableFan || fan >= kFanHeaderCount) return;

  C_FAN_SOURCE_LIST* list = FanSourceList(fan);
  if (list == nullptr) return;
  if (n - 1 < kSourceListCount) list->SetCount(n - 1);
  Trace("SetSourceCnt = %08X:\t", list->Count());
  for (DWORD i = 1; i < n && i - 1 < list->Count(); ++i) {
    list->SetSource(i - 1, words[i]);
    Trace("SetSource = %08X:\t", words[i]);
  }
  if (n == 3 || n == 4)
    AerixMultiSourceSelection(kNoSource, fan, words[1], words[2], n == 4 ? words[3] : 0);
  else
    AerixMultiSourceSelection(words[1], fan, 0, 0, 0);
}
