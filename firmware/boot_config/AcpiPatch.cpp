// "RAMA" in the DSDT: the DSDT is found through the FADT among the tables
// EFI_ACPI_SDT_PROTOCOL lists, the name's data object is rewritten in place
// and the table's checksum made good again.
#include "firmware/boot_config/BootConfig.h"
#include "uefi/AcpiSdt.h"

namespace {

constexpr UINT32 kFacp = 0x50434146u;  // "FACP"
constexpr UINTN kHeaderSize = 36;
// FADT: 40 DSDT (32-bit), 140 X_DSDT (64-bit; ACPI 2.0 and later).
constexpr UINTN kFadtDsdt = 40;
constexpr UINTN kFadtXDsdt = 140;
constexpr UINT8 kNameOp = 0x08;
constexpr UINT8 kRootPrefix = '\\';
constexpr UINT8 kParentPrefix = '^';

UINT32 Read32(CONST UINT8* At) { return At[0] | (At[1] << 8) | (At[2] << 16) | (static_cast<UINT32>(At[3]) << 24); }
UINT64 Read64(CONST UINT8* At) { return Read32(At) | (static_cast<UINT64>(Read32(At + 4)) << 32); }

// The DSDT's address from the FADT; 0 when there is none. The 64-bit
// address wins when both forms are seen.
EFI_PHYSICAL_ADDRESS FindDsdt(VOID) {
  VOID* Interface = nullptr;
  if (gModule.BootServices == nullptr ||
      EFI_ERROR(gModule.BootServices->LocateProtocol(&gEfiAcpiSdtProtocolGuid, nullptr, &Interface)))
    return 0;
  auto* Sdt = static_cast<EFI_ACPI_SDT_PROTOCOL*>(Interface);
  EFI_PHYSICAL_ADDRESS Dsdt32 = 0, Dsdt64 = 0;
  for (UINTN Index = 0;; ++Index) {
    EFI_ACPI_SDT_HEADER* Table = nullptr;
    EFI_ACPI_TABLE_VERSION Version = 0;
    UINTN Key = 0;
    if (EFI_ERROR(Sdt->GetAcpiTable(Index, &Table, &Version, &Key))) break;
    if (Table->Signature != kFacp) continue;
    CONST UINT8* Bytes = reinterpret_cast<CONST UINT8*>(Table);
    if (Version == EFI_ACPI_TABLE_VERSION_1_0B) {
      if (Table->Length >= kFadtDsdt + 4) Dsdt32 = Read32(Bytes + kFadtDsdt);
    } else if (Table->Length >= kFadtXDsdt + 8) {
      Dsdt64 = Read64(Bytes + kFadtXDsdt);
    }
  }
  return Dsdt64 != 0 ? Dsdt64 : Dsdt32;
}

}  // namespace

EFI_STATUS PatchAmlName(UINT8* Table, CONST CHAR8* Name, UINT64 Value) {
  const UINT32 Length = Read32(Table + 4);
  UINT8 Seg[4] = {'_', '_', '_', '_'};
  for (UINTN i = 0; i < 4 && Name[i] != 0; ++i) Seg[i] = static_cast<UINT8>(Name[i]);
  for (UINTN At = kHeaderSize; At + 4 < Length; ++At) {
    if (Table[At] != Seg[0] || Table[At + 1] != Seg[1] || Table[At + 2] != Seg[2] || Table[At + 3] != Seg[3]) continue;
    UINTN Before = At - 1;
    while (Before > kHeaderSize && (Table[Before] == kRootPrefix || Table[Before] == kParentPrefix)) --Before;
    if (Table[Before] != kNameOp) continue;
    const UINTN Data = At + 4;
    UINTN Bytes = 0;
    switch (Table[Data]) {
      case 0x00:
      case 0x01:
        if (Value > 1) return EFI_INVALID_PARAMETER;
        Table[Data] = static_cast<UINT8>(Value);
        return EFI_SUCCESS;
      case 0x0A: Bytes = 1; break;
      case 0x0B: Bytes = 2; break;
      case 0x0C: Bytes = 4; break;
      case 0x0E: Bytes = 8; break;
      default: return EFI_INVALID_PARAMETER;
    }
    if (Data + 1 + Bytes > Length) return EFI_INVALID_PARAMETER;
    for (UINTN i = 0; i < Bytes; ++i) Table[Data + 1 + i] = static_cast<UINT8>(Value >> (8 * i));
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS PublishRequestBuffer(VOID) {
  VOID* Buffer = nullptr;
  EFI_STATUS Status = gModule.BootServices->AllocatePool(EfiACPIMemoryNVS, BOOT_CONFIG_REQUEST_SIZE, &Buffer);
  if (EFI_ERROR(Status)) return Status;
  ZeroMem(Buffer, BOOT_CONFIG_REQUEST_SIZE);
  gBootConfig.RequestBuffer = Buffer;
  gBootConfig.RequestAddress = PointerToPhysical(Buffer);

  // Without a DSDT or a "RAMA" object the ACPI side cannot find the buffer;
  // SMM callers still can, through the table entry.
  const EFI_PHYSICAL_ADDRESS Dsdt = FindDsdt();
  if (Dsdt != 0) {
    UINT8* Table = static_cast<UINT8*>(PhysicalToPointer(Dsdt));
    if (!EFI_ERROR(PatchAmlName(Table, "RAMA", gBootConfig.RequestAddress))) {
      const UINT32 Length = Read32(Table + 4);
      UINT8 Sum = 0;
      Table[9] = 0;
      for (UINT32 i = 0; i < Length; ++i) Sum = static_cast<UINT8>(Sum + Table[i]);
      Table[9] = static_cast<UINT8>(0 - Sum);
    }
  }
  return gModule.Smst->SmmInstallConfigurationTable(gModule.Smst, &gBootConfigBufferTableGuid,
                                                   &gBootConfig.RequestAddress, sizeof gBootConfig.RequestAddress);
}
