// BCLK: a generator divides its reference by D = integer + fraction / 2^28
// (fraction: 28 fractional bits of a 32-bit word); the output in units of
// 100 Hz is 10^16 / (D x 10^8).
#include "plugin/core/Arena.h"
#include "plugin/core/Trace.h"
#include "plugin/items/clock/ClockItems.h"
#include "plugin/platform/EmbeddedController.h"
#include "plugin/platform/GlobalLock.h"
#include "plugin/platform/Registers.h"

namespace {

constexpr BYTE kCapabilityRegister = 0xD5;  // EC bank 0
constexpr BYTE kCapabilityBclk = 0x20;
constexpr DWORD kClockSourceWord = 0xFED80EAC;
constexpr DWORD kClockSourceMask = 0xC00000;
constexpr DWORD kTwoGenerators = 0x800000;
constexpr BYTE kGeneratorBank = 2;

// EC bank 2 registers of one generator: integer, fraction bytes 0-3 (least
// significant first), apply strobe.
struct Generator {
  BYTE integer;
  BYTE fraction[4];
  BYTE strobe;
};
constexpr Generator kFirstGenerator = {0xC6, {0xC7, 0xC8, 0xC9, 0xCA}, 0xC0};
constexpr Generator kSecondGenerator = {0xE6, {0xE7, 0xE8, 0xE9, 0xEA}, 0xE0};

constexpr int64_t kE8 = 100000000;
constexpr int64_t kE16 = 10000000000000000;

DWORD ClockSource() {
  DWORD word = 0;
  MmioRead32(kClockSourceWord, &word);
  return word & kClockSourceMask;
}

// "BCLK 2" is item 0x03010011 on a board with two generators.
const Generator& GeneratorFor(DWORD item_id) {
  return item_id == kBclkFrequencyId && ClockSource() == kTwoGenerators ? kSecondGenerator : kFirstGenerator;
}

}  // namespace

C_BCLK_ITEM::C_BCLK_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD size, DWORD offset)
    : C_OCMR_ITEM(descriptor, size, offset) {
  // Load time: the capability read takes no global lock.
  EcWriteRegister(kEcBankRegister, 0);
  if (!(EcReadRegister(kCapabilityRegister) & kCapabilityBclk)) return;
  const DWORD source = ClockSource();
  if (descriptor_.ItemId == kBclkFrequencyId) {
    if (source == kTwoGenerators) descriptor_.Name = "BCLK 2";
  } else if (descriptor_.ItemId == kBclk1Id) {
    if (source != kTwoGenerators) return;
    descriptor_.Name = "BCLK 1";
  } else {
    return;
  }
  descriptor_.Attributes = kItemRange;
  void* memory = ArenaAllocate(sizeof(C_BCLK_WORKER));
  if (memory != nullptr) worker_ = new (memory, kInArena) C_BCLK_WORKER(descriptor_, size, offset);
}

void C_BCLK_ITEM::GetItem(ITEM_VALUE* value) {
  value->Status = kStatusFailed;
  if (worker_ != nullptr) worker_->GetItem(value);
}

void C_BCLK_ITEM::SetItem(ITEM_VALUE* value) {
  value->Status = kStatusFailed;
  if (worker_ != nullptr) worker_->SetItem(value);
}

void C_BCLK_WORKER::GetItem(ITEM_VALUE* value) {
  if (!AcquireGlobalLock(3000)) return;
  EcWriteRegister(kEcBankRegister, kGeneratorBank);
  const Generator& generator = GeneratorFor(descriptor_.ItemId);
  int64_t integer = EcReadRegister(generator.integer);
  DWORD fraction = 0;
  for (int i = 3; i >= 0; --i) fraction = (fraction << 8) | EcReadRegister(generator.fraction[i]);
  int64_t frac = (static_cast<int64_t>(static_cast<int32_t>(fraction)) * kE8) >> 28;
  // A generator that reads 0 (or a divider of 0, which cannot be divided
  // by) reports 100 MHz.
  if (integer == 0 || integer * kE8 + frac == 0) {
    integer = 100;
    frac = 0;
  }
  const int64_t clock = kE16 / (integer * kE8 + frac);
  value->Value = static_cast<DWORD>((clock - 800000) / descriptor_.Step);
  EcWriteRegister(kEcBankRegister, 0);
  value->Status = kStatusDone;
  ReleaseGlobalLock();
}

void C_BCLK_WORKER::SetItem(ITEM_VALUE* value) {
  const DWORD id = descriptor_.ItemId;
  if (!(value->Flags & kSetApplyNow) || (id != kBclkFrequencyId && id != kBclk1Id)) {
    value->Status = kStatusDone;
    return;
  }
  // Without the lock the owner's Status 0 stands.
  if (!AcquireGlobalLock(3000)) return;
  const int64_t frequency = static_cast<int64_t>(value->Value) * descriptor_.Step + bare_minimum_;
  Trace("BclkFrequency: 0x%x\n", static_cast<DWORD>(frequency));
  // A zero frequency cannot be divided; it is not a value of the range.
  const int64_t divider = frequency != 0 ? kE16 / frequency : 0;
  const int64_t integer = divider / kE8;
  const int64_t frac = ((divider % kE8) << 28) / kE8;
  const Generator& generator = GeneratorFor(id);
  EcWriteRegister(kEcBankRegister, kGeneratorBank);
  EcWriteRegister(generator.integer, static_cast<BYTE>(integer));
  for (int i = 0; i < 4; ++i) EcWriteRegister(generator.fraction[i], static_cast<BYTE>(frac >> (8 * i)));
  EcWriteRegister(generator.strobe, 1);
  EcWriteRegister(kEcBankRegister, 0);
  if (&generator == &kSecondGenerator) {
    Trace("Zelk 0x03010011 BCLK2 Requestfraction: 0x%x\n", static_cast<DWORD>(frac));
    Trace("Zelk 0x03010011 BCLK2 RequestInteger : 0x%x\n", static_cast<DWORD>(integer));
  } else if (id == kBclkFrequencyId) {
    Trace("Zelk 0x03010011 BCLK Requestfraction: 0x%x\n", static_cast<DWORD>(frac));
    Trace("Zelk 0x03010011 BCLK RequestInteger : 0x%x\n", static_cast<DWORD>(integer));
  } else {
    Trace("Zelk 0x03010111 BCLK Requestfraction: 0x%x\n", static_cast<DWORD>(frac));
    Trace("Zelk 0x03010111 BCLK RequestInteger : 0x%x\n", static_cast<DWORD>(integer));
  }
  value->Status = kStatusDone;
  ReleaseGlobalLock();
}

namespace {
C_ITEM* ConstructBclk(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs& a) {
  return new (at, kInArena) C_BCLK_ITEM(d, a.word[0], a.word[1]);
}
}  // namespace

constinit const ItemClass kBclkItemClass = {sizeof(C_BCLK_ITEM), &ConstructBclk};
