// EFI_ACPI_SDT_PROTOCOL over the tables the board wrote into the machine's
// RAM: the RSDP at layout::kRsdpAddress, its RSDT (and XSDT when the RSDP's
// revision is 2 or more), then the tables those list, in list order. The
// tables are read from memory at every call, so a table a module patches is
// the one the next caller sees. Pointers are firmware pointers (RAM base +
// physical address).
#include <cstring>

#include "sim/machine/PhysRange.h"
#include "sim/smm/CoreInternal.h"
#include "uefi/AcpiSdt.h"

namespace sim::smm {

namespace {

constexpr uint32_t kHeaderSize = sizeof(EFI_ACPI_SDT_HEADER);

// The physical addresses the root table lists; empty without a valid RSDP.
// RSDP: 0 "RSD PTR " 8 checksum 9 OEMID 15 revision 16 RSDT (32) 20 length
// 24 XSDT (64). RSDT/XSDT: header, then 4- (8-) byte addresses.
std::vector<uint64_t> ListedTables(Machine& machine) {
  std::vector<uint64_t> out;
  uint8_t rsdp[36] = {};
  machine.ReadPhys(layout::kRsdpAddress, rsdp, sizeof rsdp);
  if (std::memcmp(rsdp, "RSD PTR ", 8) != 0) return out;
  uint64_t root = 0;
  unsigned entry_size = 4;
  uint32_t rsdt = 0;
  std::memcpy(&rsdt, rsdp + 16, 4);
  root = rsdt;
  if (rsdp[15] >= 2) {
    uint64_t xsdt = 0;
    std::memcpy(&xsdt, rsdp + 24, 8);
    if (xsdt != 0) {
      root = xsdt;
      entry_size = 8;
    }
  }
  EFI_ACPI_SDT_HEADER header{};
  if (!IsOrdinaryMemory(machine, root, kHeaderSize)) return out;
  machine.ReadPhys(root, &header, sizeof header);
  if (header.Length < kHeaderSize || !IsOrdinaryMemory(machine, root, header.Length)) return out;
  const uint32_t count = (header.Length - kHeaderSize) / entry_size;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t address = 0;
    machine.ReadPhys(root + kHeaderSize + i * entry_size, &address, entry_size);
    if (IsOrdinaryMemory(machine, address, kHeaderSize)) out.push_back(address);
  }
  return out;
}

// ACPI 1.0 tables carry revision 1 (FADT: 1 or 2); later ones more.
EFI_ACPI_TABLE_VERSION VersionOf(const EFI_ACPI_SDT_HEADER& header) {
  return header.Revision <= (header.Signature == 0x50434146u ? 2u : 1u) ? EFI_ACPI_TABLE_VERSION_1_0B
                                                                        : EFI_ACPI_TABLE_VERSION_2_0;
}

EFI_STATUS EFIAPI GetAcpiTable(UINTN index, EFI_ACPI_SDT_HEADER** table, EFI_ACPI_TABLE_VERSION* version,
                               UINTN* key) {
  if (!table || !version || !key) return EFI_INVALID_PARAMETER;
  const std::vector<uint64_t> tables = ListedTables(Core().machine());
  if (index >= tables.size()) return EFI_NOT_FOUND;
  auto* header = static_cast<EFI_ACPI_SDT_HEADER*>(Core().HostPointer(tables[index]));
  *table = header;
  *version = VersionOf(*header);
  *key = index + 1;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unsupported2(BOOLEAN, EFI_ACPI_NOTIFICATION_FN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI UnsupportedOpen(VOID*, EFI_ACPI_HANDLE*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI UnsupportedOpenSdt(UINTN, EFI_ACPI_HANDLE*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI UnsupportedClose(EFI_ACPI_HANDLE) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI UnsupportedChild(EFI_ACPI_HANDLE, EFI_ACPI_HANDLE*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI UnsupportedGetOption(EFI_ACPI_HANDLE, UINTN, EFI_ACPI_DATA_TYPE*, CONST VOID**, UINTN*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UnsupportedSetOption(EFI_ACPI_HANDLE, UINTN, CONST VOID*, UINTN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI UnsupportedFindPath(EFI_ACPI_HANDLE, VOID*, EFI_ACPI_HANDLE*) { return EFI_UNSUPPORTED; }

}  // namespace

void FillAcpiSdtProtocol(EFI_ACPI_SDT_PROTOCOL& p) {
  p = {EFI_ACPI_TABLE_VERSION_1_0B | EFI_ACPI_TABLE_VERSION_2_0,
       GetAcpiTable,
       Unsupported2,
       UnsupportedOpen,
       UnsupportedOpenSdt,
       UnsupportedClose,
       UnsupportedChild,
       UnsupportedGetOption,
       UnsupportedSetOption,
       UnsupportedFindPath};
}

}  // namespace sim::smm
