#include "plugin/platform/GlobalLock.h"

#include "plugin/core/Memory.h"
#include "plugin/platform/AcpiTables.h"
#include "plugin/platform/Registers.h"
#include "os/include/Vekio.h"

namespace {

// FACS: GlobalLock word at +16; bit 0 pending, bit 1 owned.
constexpr DWORD kFacsMapSize = 24;
constexpr DWORD kFacsGlobalLock = 16;
constexpr DWORD kLockPending = 1u << 0;
constexpr DWORD kLockOwned = 1u << 1;

// PM1a event block: PM1_STS in the low 16 bits, PM1_EN in the high 16 bits.
constexpr DWORD kPm1GblEnBit = 1u << 21;  // GBL_EN seen through the 32-bit read
constexpr BYTE kPm1GblBit = 1u << 5;      // GBL_EN in PM1_EN, GBL_STS in PM1_STS
constexpr DWORD kGblEnWaitReads = 10000;

// The chipset's ACPI MMIO register that tells the firmware the lock is free.
constexpr DWORD kChipsetAcpiMmioPage = 0xFED80000;
constexpr DWORD kChipsetLockSignal = 0x374;
constexpr BYTE kChipsetLockSignalBit = 1u << 7;

constinit DWORD g_facs_address = 0;

WORD Pm1aEventPort(const BYTE* fadt) { return static_cast<WORD>(LoadLe32(fadt + kFadtPm1aEvtBlk)); }

// A FADT without FIRMWARE_CTRL has no lock to take.
bool LocateFacs() {
  if (g_facs_address != 0) return true;
  const BYTE* fadt = FadtCopy();
  if (fadt == nullptr) return false;
  g_facs_address = LoadLe32(fadt + kFadtFirmwareCtrl);
  return g_facs_address != 0;
}

DWORD CompareExchange(volatile DWORD* word, DWORD expected, DWORD desired) {
  return __sync_val_compare_and_swap(word, expected, desired);  // lock cmpxchg
}

void SignalLockReleased(WORD pm1a) {
  const WORD pm1_en = static_cast<WORD>(pm1a + 2);
  PortWrite8(pm1_en, static_cast<BYTE>(PortRead8(pm1_en) | kPm1GblBit));
  PortWrite8(pm1a, static_cast<BYTE>(PortRead8(pm1a) | kPm1GblBit));
  HANDLE handle = nullptr;
  PBYTE page = MapPhysToLin(kChipsetAcpiMmioPage, 0x1000, &handle);
  if (page == nullptr) return;
  volatile BYTE* signal = page + kChipsetLockSignal;
  *signal = static_cast<BYTE>(*signal | kChipsetLockSignalBit);
  UnmapPhysicalMemory(handle, page);
}

}  // namespace

DWORD AcquireGlobalLock(DWORD tries) {
  const BYTE* fadt = FadtCopy();
  if (fadt == nullptr) return 0;
  const WORD pm1a = Pm1aEventPort(fadt);
  bool enabled = (PortRead32(pm1a) & kPm1GblEnBit) != 0;
  for (DWORD i = 0; !enabled && i < kGblEnWaitReads; ++i) {
    Sleep(1);
    enabled = (PortRead32(pm1a) & kPm1GblEnBit) != 0;
  }
  if (!enabled) return 0;
  if (!LocateFacs()) return 0;

  HANDLE handle = nullptr;
  PBYTE facs = MapPhysToLin(g_facs_address, kFacsMapSize, &handle);
  if (facs == nullptr) return 0;
  volatile DWORD* lock = reinterpret_cast<volatile DWORD*>(facs + kFacsGlobalLock);
  DWORD seen = *lock;
  bool owned = false;
  for (DWORD attempt = 0; tries == 0 || attempt < tries; ++attempt) {
    // Owned by someone else: ask to be told (pending) instead of taking it.
    const DWORD desired = (seen & kLockOwned) ? (kLockOwned | kLockPending) : kLockOwned;
    const DWORD previous = CompareExchange(lock, seen, desired);
    if (previous == seen && (previous & kLockOwned) == 0) {
      owned = true;
      break;
    }
    seen = previous;
    Sleep(1);
  }
  UnmapPhysicalMemory(handle, facs);
  return owned ? 1 : 0;
}

void ReleaseGlobalLock() {
  if (!LocateFacs()) return;
  HANDLE handle = nullptr;
  PBYTE facs = MapPhysToLin(g_facs_address, kFacsMapSize, &handle);
  if (facs == nullptr) return;
  volatile DWORD* lock = reinterpret_cast<volatile DWORD*>(facs + kFacsGlobalLock);
  DWORD previous = *lock;
  for (;;) {
    const DWORD actual = CompareExchange(lock, previous, previous & ~(kLockOwned | kLockPending));
    if (actual == previous) break;
    previous = actual;
  }
  // The FACS address came from the FADT copy, which is kept once read; the
  // check only guards a copy that was forgotten in between.
  const BYTE* fadt = FadtCopy();
  if ((previous & kLockPending) && fadt != nullptr) SignalLockReleased(Pm1aEventPort(fadt));
  UnmapPhysicalMemory(handle, facs);
}

void ForgetGlobalLockDiscovery() { g_facs_address = 0; }
