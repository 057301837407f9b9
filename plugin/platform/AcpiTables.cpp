#include "plugin/platform/AcpiTables.h"

#include "plugin/core/Memory.h"
#include "os/include/Vekio.h"

namespace {

constexpr DWORD kBiosAreaBase = 0xE0000;
constexpr DWORD kBiosAreaSize = 0x20000;
constexpr DWORD kTableHeaderSize = 36;
constexpr DWORD kRsdtMaxEntries = 256;
constexpr DWORD kRsdtMapSize = kTableHeaderSize + 4 * kRsdtMaxEntries;  // 1060

constinit DWORD g_rsdt_address = 0;
constinit bool g_fadt_valid = false;
constinit BYTE g_fadt[kFadtCopySize] = {};
constinit bool g_firmware_table_looked_up = false;
constinit GET_SYSTEM_FIRMWARE_TABLE g_get_firmware_table = nullptr;

// RSDP layout: "RSD PTR " signature at +0, RsdtAddress (32-bit) at +16.
// Any alignment is accepted and checksums are not examined; a match too near
// the end of the area to hold RsdtAddress is not a match.
bool LocateRsdt() {
  if (g_rsdt_address != 0) return true;
  HANDLE handle = nullptr;
  PBYTE area = MapPhysToLin(kBiosAreaBase, kBiosAreaSize, &handle);
  if (area == nullptr) return false;
  static const char kRsdp[7] = {'R', 'S', 'D', ' ', 'P', 'T', 'R'};
  for (DWORD i = 0; i + 20 <= kBiosAreaSize; ++i) {
    if (SameBytes(area + i, kRsdp, sizeof(kRsdp))) {
      g_rsdt_address = LoadLe32(area + i + 16);
      break;
    }
  }
  UnmapPhysicalMemory(handle, area);
  return g_rsdt_address != 0;
}

enum class Probe { kMatch, kNoMatch, kUnmappable };

// Table header: Signature at +0, Length at +4 (36 bytes in all).
Probe ProbeSignature(DWORD address, DWORD signature) {
  HANDLE handle = nullptr;
  PBYTE header = MapPhysToLin(address, kTableHeaderSize, &handle);
  if (header == nullptr) return Probe::kUnmappable;
  const bool match = LoadLe32(header) == signature;
  UnmapPhysicalMemory(handle, header);
  return match ? Probe::kMatch : Probe::kNoMatch;
}

// A FADT recognised by content: its DSDT pointer (+40) leads to a "DSDT"
// table. The probe maps 44 bytes so that the pointer lies inside the mapping.
Probe ProbePointsToDsdt(DWORD address) {
  HANDLE handle = nullptr;
  PBYTE table = MapPhysToLin(address, kFadtDsdt + 4, &handle);
  if (table == nullptr) return Probe::kUnmappable;
  const DWORD dsdt = LoadLe32(table + kFadtDsdt);
  UnmapPhysicalMemory(handle, table);
  return ProbeSignature(dsdt, kSignatureDsdt) == Probe::kMatch ? Probe::kMatch : Probe::kNoMatch;
}

}  // namespace

// RSDT layout: 36-byte header (Length at +4), then 32-bit physical addresses
// of the tables; (Length - 36) / 4 entries, at most 256 examined.
DWORD FindAcpiTable(DWORD signature) {
  if (!LocateRsdt()) return 0;
  HANDLE handle = nullptr;
  PBYTE rsdt = MapPhysToLin(g_rsdt_address, kRsdtMapSize, &handle);
  if (rsdt == nullptr) return 0;
  const DWORD length = LoadLe32(rsdt + 4);
  DWORD entries = length > kTableHeaderSize ? (length - kTableHeaderSize) / 4 : 0;
  if (entries > kRsdtMaxEntries) entries = kRsdtMaxEntries;
  const PBYTE entry = rsdt + kTableHeaderSize;

  DWORD found = 0;
  for (DWORD i = 0; i < entries; ++i) {
    const DWORD address = LoadLe32(entry + 4 * i);
    const Probe probe = ProbeSignature(address, signature);
    if (probe == Probe::kUnmappable) break;
    if (probe == Probe::kMatch) {
      found = address;
      break;
    }
  }
  if (found == 0 && signature == kSignatureFacp) {
    for (DWORD i = 0; i < entries; ++i) {
      const DWORD address = LoadLe32(entry + 4 * i);
      const Probe probe = ProbePointsToDsdt(address);
      if (probe == Probe::kUnmappable) break;
      if (probe == Probe::kMatch) {
        found = address;
        break;
      }
    }
  }
  UnmapPhysicalMemory(handle, rsdt);
  return found;
}

DWORD ReadAcpiTable(DWORD signature, void* buffer, DWORD size) {
  if (!g_firmware_table_looked_up) {
    // The module stays loaded: the function pointer is kept.
    HMODULE kernel32 = LoadLibraryA("kernel32.dll");
    if (kernel32 == nullptr) return 0;
    // Through void(*)(): the generic function pointer type of C++ casts.
    g_get_firmware_table = reinterpret_cast<GET_SYSTEM_FIRMWARE_TABLE>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "GetSystemFirmwareTable")));
    g_firmware_table_looked_up = true;
  }
  if (g_get_firmware_table != nullptr) {
    // The result is the table size: 0 when the table does not exist, larger
    // than size when it did not fit (the buffer is then not filled).
    const DWORD copied = g_get_firmware_table(kFirmwareProviderAcpi, signature, buffer, size);
    return (copied != 0 && copied <= size) ? 1 : 0;
  }
  const DWORD address = FindAcpiTable(signature);
  if (address == 0) return 0;
  HANDLE handle = nullptr;
  PBYTE table = MapPhysToLin(address, size, &handle);
  if (table == nullptr) return 0;
  DWORD length = size >= 8 ? LoadLe32(table + 4) : size;
  if (length > size) length = size;
  CopyBytes(buffer, table, length);
  UnmapPhysicalMemory(handle, table);
  return 1;
}

const BYTE* FadtCopy() {
  if (!g_fadt_valid) {
    if (ReadAcpiTable(kSignatureFacp, g_fadt, sizeof(g_fadt)) == 0) return nullptr;
    g_fadt_valid = true;
  }
  return g_fadt;
}

void ForgetAcpiDiscovery() {
  g_rsdt_address = 0;
  g_fadt_valid = false;
  FillBytes(g_fadt, 0, sizeof(g_fadt));
  g_firmware_table_looked_up = false;
  g_get_firmware_table = nullptr;
}
