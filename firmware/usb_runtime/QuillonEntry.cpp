// Quillon's own entry routine, run by ModuleEntry after library
// initialisation: bind the shared areas, fill the driver tables, find the
// keyboard-controller and emulation interfaces, register the SMIs and
// publish the two protocols.
#include "firmware/usb_runtime/UsbClassSeam.h"
#include "uefi/SmmSwDispatch2.h"

namespace {

// 17B69A95-...: the driver tables, where the runtime keeps its area
// pointers, and the allocator pair.
typedef VOID* (*USB_POOL_ALLOCATE)(UINTN Units);
typedef EFI_STATUS (*USB_POOL_FREE)(VOID* Block, UINTN Units);
typedef struct {
  USB_POOL_ALLOCATE Allocate;
  USB_POOL_FREE Free;
} USB_ALLOCATOR_PAIR;
typedef struct {
  HC_DRIVER_TABLE* DriverTables;
  UINT8** GlobalArea;
  UINT64* ControllerList;
  UINT64 Flags;
  USB_ALLOCATOR_PAIR* Allocator;
} USB_DRIVER_TABLE_PROTOCOL;

// 3EF7500E-...: the hand-off routine, the request table, the storage sub-table.
typedef struct {
  USB_HANDOFF_ROUTINE HandOff;
  CONST USB_REQUEST_ROUTINE* RequestTable;
  CONST USB_REQUEST_ROUTINE* StorageTable;
} USB_REQUEST_TABLE_PROTOCOL;

USB_ALLOCATOR_PAIR gAllocator;
USB_DRIVER_TABLE_PROTOCOL gDriverTableProtocol;
USB_REQUEST_TABLE_PROTOCOL gRequestTableProtocol;

VOID* AllocateUnits(UINTN Units) { return PoolAllocate(Units); }
EFI_STATUS FreeUnits(VOID* Block, UINTN Units) { return PoolFree(Block, Units); }

EFI_STATUS Install(CONST EFI_GUID* Guid, VOID* Interface) {
  EFI_HANDLE handle = nullptr;
  return gModule.Smst->SmmInstallProtocolInterface(&handle, Guid, EFI_NATIVE_INTERFACE, Interface);
}

// Step 4: external keyboard emulation, unless the platform says not to use it.
VOID BindEmulation(VOID) {
  UINT8* ga = gUsb.Global;
  if (ga[GA_NO_EXTERNAL_EMULATION] != 0) return;
  VOID* a = nullptr;
  VOID* b = nullptr;
  if (EFI_ERROR(gModule.Smst->SmmLocateProtocol(&gUsbKbdEmulationAProtocolGuid, nullptr, &a)) ||
      EFI_ERROR(gModule.Smst->SmmLocateProtocol(&gUsbKbdEmulationBProtocolGuid, nullptr, &b)))
    return;  // the built-in emulation serves
  UINT32 state = UsbGet32(ga, GA_STATE) | USB_STATE_KBD_EMULATION;
  if (gUsb.KbcAccess != nullptr && (gUsb.KbcAccess->Operation(2) & 1)) state |= USB_STATE_EMULATION_ACTIVE;
  UsbPut32(ga, GA_STATE, state);
}

EFI_STATUS EFIAPI KbcAccessInstalled(CONST EFI_GUID*, VOID* Interface, EFI_HANDLE) {
  if (gUsb.KbcAccess == nullptr) {
    gUsb.KbcAccess = static_cast<USB_KBC_ACCESS_PROTOCOL*>(Interface);
    BindEmulation();
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  // 1. The global area.
  if (gModule.Smst == nullptr) return EFI_UNSUPPORTED;
  VOID* global = nullptr;
  if (EFI_ERROR(gModule.Smst->SmmLocateProtocol(&gUsbSharedAreaProtocolGuid, nullptr, &global)) || global == nullptr)
    return EFI_UNSUPPORTED;
  if (!UsbRangeOk(PointerToPhysical(global), USB_GLOBAL_AREA_SIZE)) return EFI_UNSUPPORTED;
  gUsb.Global = static_cast<UINT8*>(global);
  UINT8* ga = gUsb.Global;

  // 2. Driver tables, allocator, areas.
  static CONST UINT8 kTypes[4] = {USB_HC_UHCI, USB_HC_OHCI, USB_HC_EHCI, USB_HC_XHCI};
  for (UINTN i = 0; i < 4; ++i) HcFillDriverTable(&gUsb.Tables[i], kTypes[i], UsbTypeEnabled(kTypes[i]));
  gAllocator = {AllocateUnits, FreeUnits};
  gDriverTableProtocol = {gUsb.Tables, &gUsb.Global, &gUsb.HcListPa, 0, &gAllocator};
  EFI_STATUS status = Install(&gUsbDriverTableProtocolGuid, &gDriverTableProtocol);
  if (EFI_ERROR(status)) return status;
  const UINT64 runtimePa = UsbGet64(ga, GA_RUNTIME_AREA);
  if (runtimePa != 0 && UsbRangeOk(runtimePa, USB_RUNTIME_AREA_SIZE)) {
    gUsb.RuntimePa = runtimePa;
    CONST UINT8* ra = static_cast<CONST UINT8*>(PhysicalToPointer(runtimePa));
    if (UsbGet64(ra, RA_REQUEST) != 0) gUsb.RequestPa = UsbGet64(ra, RA_REQUEST);
    if (UsbGet64(ra, RA_HC_LIST) != 0) gUsb.HcListPa = UsbGet64(ra, RA_HC_LIST);
  }
  UsbClassStart();
  ga[GA_CLEARED_AT_ENTRY] = 0;
  if (CheckSharedAreas() == EFI_SUCCESS) {
    UINT8* ra = gUsb.View.Runtime;
    static CONST UINT32 kOptionalWords[] = {RA_OPTIONAL_A, RA_OPTIONAL_B};
    for (UINT32 field : kOptionalWords) {
      if (UsbGet64(ra, field) != 0) continue;
      VOID* word = PoolAllocate(1);
      if (word != nullptr) UsbPut64(ra, field, PointerToPhysical(word));
    }
  }

  // 3. Keyboard-controller access control, now or when it arrives.
  VOID* kbc = nullptr;
  if (!EFI_ERROR(gModule.Smst->SmmLocateProtocol(&gUsbKbcAccessProtocolGuid, nullptr, &kbc))) {
    gUsb.KbcAccess = static_cast<USB_KBC_ACCESS_PROTOCOL*>(kbc);
  } else {
    VOID* registration = nullptr;
    gModule.Smst->SmmRegisterProtocolNotify(&gUsbKbcAccessProtocolGuid, KbcAccessInstalled, &registration);
  }
  // 4. External keyboard emulation.
  BindEmulation();

  // 5. Controller SMIs.
  if ((UsbGet32(ga, GA_CONFIG) & USB_CFG_NO_CONTROLLER_SMI) == 0) {
    status = UsbRegisterControllerSmis();
    if (EFI_ERROR(status)) return status;
  }

  // 6. The request SMI.
  EFI_SMM_SW_DISPATCH2_PROTOCOL* sw = nullptr;
  status = gModule.Smst->SmmLocateProtocol(&gEfiSmmSwDispatch2ProtocolGuid, nullptr, reinterpret_cast<VOID**>(&sw));
  if (EFI_ERROR(status)) return status;
  EFI_SMM_SW_REGISTER_CONTEXT context = {ga[GA_SW_SMI_VALUE]};
  EFI_HANDLE handle = nullptr;
  status = sw->Register(sw, RequestSmiHandler, &context, &handle);
  if (EFI_ERROR(status)) return status;

  // 7. The hand-off and request interface.
  gRequestTableProtocol = {UsbHandOff, gUsbRequestTable, gUsbStorageTable};
  return Install(&gUsbRequestTableProtocolGuid, &gRequestTableProtocol);
}
