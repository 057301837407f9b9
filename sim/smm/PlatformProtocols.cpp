// The platform protocols a module finds at entry: SMM Base2, SMM Access2 and
// the two PCD protocols and the runtime status-code protocol (boot-time
// database); the SMM status-code protocol and the buffer-validation service
// (SMM database).
#include <cstring>

#include "sim/machine/PhysRange.h"
#include "sim/smm/CoreInternal.h"

namespace sim::smm {

namespace {

// The answer comes from the core's in_smm setting, not from the processor's state at the moment of
// the call.
EFI_STATUS EFIAPI InSmm(CONST EFI_SMM_BASE2_PROTOCOL*, BOOLEAN* in_smram) {
  if (!in_smram) return EFI_INVALID_PARAMETER;
  *in_smram = Core().config().in_smm ? TRUE : FALSE;
  return EFI_SUCCESS;
}

// Does not consult in_smm, so a module that was told it is outside SMM can still obtain the table.
EFI_STATUS EFIAPI GetSmstLocation(CONST EFI_SMM_BASE2_PROTOCOL*, EFI_SMM_SYSTEM_TABLE2** smst) {
  if (!smst) return EFI_INVALID_PARAMETER;
  *smst = Core().Smst();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Access2Open(EFI_SMM_ACCESS2_PROTOCOL*) { return EFI_ACCESS_DENIED; }  // locked at boot
// Close and Lock succeed without doing anything, since the region is already presented as closed
// and locked.
EFI_STATUS EFIAPI Access2Close(EFI_SMM_ACCESS2_PROTOCOL*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI Access2Lock(EFI_SMM_ACCESS2_PROTOCOL*) { return EFI_SUCCESS; }

// Follows the usual two-call pattern: ask with a small size, then call again with a buffer of the
// size returned. With two regions of 32 bytes each, a size of 40 yields EFI_BUFFER_TOO_SMALL and
// 64.
EFI_STATUS EFIAPI Access2GetCapabilities(CONST EFI_SMM_ACCESS2_PROTOCOL*, UINTN* size, EFI_SMRAM_DESCRIPTOR* map) {
  if (!size) return EFI_INVALID_PARAMETER;
  const auto descriptors = Core().SmramMap();
  const UINTN needed = descriptors.size() * sizeof(EFI_SMRAM_DESCRIPTOR);
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Checked after the size, so that a size query may pass a null map.
  if (!map) return EFI_INVALID_PARAMETER;
  std::memcpy(map, descriptors.data(), needed);
  *size = needed;
  return EFI_SUCCESS;
}

VOID EFIAPI PcdSetSku(UINTN) {}
// The numeric getters all read the same value by token and cut it to their width: 0x1234 read
// through PcdGet8 gives 0x34. PcdGetBool tests the full value, so 0x100 is true although PcdGet8
// returns 0 for it.
UINT8 EFIAPI PcdGet8(UINTN token) { return static_cast<UINT8>(Core().Pcd(token)); }
UINT16 EFIAPI PcdGet16(UINTN token) { return static_cast<UINT16>(Core().Pcd(token)); }
UINT32 EFIAPI PcdGet32(UINTN token) { return static_cast<UINT32>(Core().Pcd(token)); }
UINT64 EFIAPI PcdGet64(UINTN token) { return Core().Pcd(token); }
// Pointer-valued entries are not provided: the pointer is null, and PcdGetSize reports 0 for every
// token.
VOID* EFIAPI PcdGetPtr(UINTN) { return nullptr; }
BOOLEAN EFIAPI PcdGetBool(UINTN token) { return Core().Pcd(token) != 0; }
UINTN EFIAPI PcdGetSize(UINTN) { return 0; }

// This family ignores the token-space GUID, so one token number reads the same value in every
// space and matches the family above.
UINT8 EFIAPI EfiPcdGet8(CONST EFI_GUID*, UINTN token) { return PcdGet8(token); }
UINT16 EFIAPI EfiPcdGet16(CONST EFI_GUID*, UINTN token) { return PcdGet16(token); }
UINT32 EFIAPI EfiPcdGet32(CONST EFI_GUID*, UINTN token) { return PcdGet32(token); }
UINT64 EFIAPI EfiPcdGet64(CONST EFI_GUID*, UINTN token) { return PcdGet64(token); }
VOID* EFIAPI EfiPcdGetPtr(CONST EFI_GUID*, UINTN) { return nullptr; }
BOOLEAN EFIAPI EfiPcdGetBool(CONST EFI_GUID*, UINTN token) { return PcdGetBool(token); }
UINTN EFIAPI EfiPcdGetSize(CONST EFI_GUID*, UINTN) { return 0; }

// The false flag marks the report as coming through the runtime protocol, where
// SmmReportStatusCode passes true. The caller id and extended data are dropped in both.
EFI_STATUS EFIAPI RuntimeReportStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                          CONST EFI_GUID*, EFI_STATUS_CODE_DATA*) {
  Core().RecordStatusCode(false, type, value, instance);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SmmReportStatusCode(CONST EFI_SMM_STATUS_CODE_PROTOCOL*, EFI_STATUS_CODE_TYPE type,
                                      EFI_STATUS_CODE_VALUE value, UINT32 instance, CONST EFI_GUID*,
                                      EFI_STATUS_CODE_DATA*) {
  Core().RecordStatusCode(true, type, value, instance);
  return EFI_SUCCESS;
}

// Every slot asks the machine's one range check (sim/machine/PhysRange.h);
// a length of 0 is checked as one byte.
EFI_STATUS Answer(EFI_PHYSICAL_ADDRESS address, UINT64 length, PhysRangeKind wanted) {
  if (length == 0) length = 1;
  // The range has a single classification that must equal the wanted one, so a given range can
  // pass at most one of the three checks below.
  return ClassifyPhysRange(Core().machine(), address, length) == wanted ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}

// Stricter than the name: a device register window lies outside SMRAM too, but it is refused here
// because only ordinary memory is accepted.
EFI_STATUS EFIAPI IsOutsideSmram(EFI_PHYSICAL_ADDRESS address, UINT64 length) {
  return Answer(address, length, PhysRangeKind::kMemory);
}

EFI_STATUS EFIAPI IsAllowedMmio(EFI_PHYSICAL_ADDRESS address, UINT64 length) {
  return Answer(address, length, PhysRangeKind::kRegisterWindow);
}

EFI_STATUS EFIAPI IsInsideSmram(EFI_PHYSICAL_ADDRESS address, UINT64 length) {
  return Answer(address, length, PhysRangeKind::kSmram);
}

}  // namespace

// Fills the tables that InstallPlatformProtocols later publishes by address. The initialisers are
// positional, and the three buffer-validation functions share one signature, so swapping them
// would compile and silently change which check a module gets.
void FillPlatformProtocols(SmmCore::Dispatch& d) {
  d.base2 = {InSmm, GetSmstLocation};
  // The two trailing flags are the lock state and open state; they must agree with Access2Open,
  // which refuses every request.
  d.access2 = {Access2Open, Access2Close, Access2Lock, Access2GetCapabilities, TRUE, FALSE};
  d.pcd = {PcdSetSku, PcdGet8, PcdGet16, PcdGet32, PcdGet64, PcdGetPtr, PcdGetBool, PcdGetSize};
  d.efi_pcd = {PcdSetSku, EfiPcdGet8, EfiPcdGet16, EfiPcdGet32, EfiPcdGet64, EfiPcdGetPtr, EfiPcdGetBool, EfiPcdGetSize};
  d.runtime_status_code = {RuntimeReportStatusCode};
  d.smm_status_code = {SmmReportStatusCode};
  d.buffer_validation = {IsOutsideSmram, IsAllowedMmio, IsInsideSmram};
  FillAcpiSdtProtocol(d.acpi_sdt);
}

// Publishes pointers into the Dispatch object, which must therefore outlive the database entries.
// UnloadAll calls this after clearing both databases; without that, the same interfaces would be
// installed a second time.
void SmmCore::InstallPlatformProtocols() {
  Dispatch& d = *dispatch_;
  auto boot = [&](const EFI_GUID& guid, void* interface) {
    // A fresh null handle for each call keeps every protocol on a handle of its own.
    EFI_HANDLE handle = nullptr;
    boot_db_.Install(&handle, &guid, interface);
  };
  auto smm = [&](const EFI_GUID& guid, void* interface) {
    EFI_HANDLE handle = nullptr;
    smm_db_.Install(&handle, &guid, interface);
  };
  // The protocols tested against config_ can be left out to present a board without them; the
  // dispatch and CPU protocols further down are always installed.
  if (config_.smm_base2) boot(gEfiSmmBase2ProtocolGuid, &d.base2);
  if (config_.smm_access2) boot(gEfiSmmAccess2ProtocolGuid, &d.access2);
  if (config_.pcd_protocols) {
    boot(gPcdProtocolGuid, &d.pcd);
    boot(gEfiPcdProtocolGuid, &d.efi_pcd);
  }
  if (config_.acpi_sdt) boot(gEfiAcpiSdtProtocolGuid, &d.acpi_sdt);
  if (config_.runtime_status_code) boot(gEfiStatusCodeRuntimeProtocolGuid, &d.runtime_status_code);
  if (config_.smm_status_code) smm(gEfiSmmStatusCodeProtocolGuid, &d.smm_status_code);
  if (config_.buffer_validation) smm(gSmmBufferValidationProtocolGuid, &d.buffer_validation);
  smm(gEfiSmmSwDispatch2ProtocolGuid, &d.sw_protocol);
  smm(gEfiSmmSxDispatch2ProtocolGuid, &d.sx_protocol);
  smm(gEfiSmmUsbDispatch2ProtocolGuid, &d.usb_protocol);
  smm(gEfiSmmGpiDispatch2ProtocolGuid, &d.gpi_protocol);
  smm(gEfiSmmPeriodicTimerDispatch2ProtocolGuid, &d.periodic_protocol);
  smm(gEfiSmmCpuProtocolGuid, &d.cpu_protocol);
  // This also adds the DXE services entry to the system configuration table, so UnloadAll has to
  // clear that table before it comes here.
  InstallFlashProtocols(*this);
}

}  // namespace sim::smm
