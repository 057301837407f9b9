// Quillon's own state and the routines its parts share. Everything here
// lives in SMRAM (module globals); the shared areas are reached through the
// view that CheckSharedAreas fills at the start of every SMI.
#pragma once

#include "firmware/runtime/ModuleRuntime.h"
#include "firmware/usb_runtime/UsbLayout.h"
#include "firmware/usb_runtime/hc/UsbHc.h"

#define USB_MAX_CONTROLLERS 16u
#define USB_CALLBACK_SLOTS 50u
#define USB_REQUEST_ENTRIES 25u
#define USB_STORAGE_ENTRIES 16u

typedef VOID (*USB_REQUEST_ROUTINE)(UINT8* Request);
typedef VOID (*USB_CALLBACK)(UINT8* Hc, UINT8* Device, UINT8* Data, UINT32 Length);

// What CheckSharedAreas found valid for this SMI.
typedef struct {
  UINT8* Global;
  UINT8* Runtime;
  UINT64 RuntimePa;
  UINT8* Hc[USB_MAX_CONTROLLERS];
  UINT32 HcCount;
  UINT8* DeviceTable;
  UINT32 DeviceSlots;
  UINT64 PoolBasePa;
  UINT8* PoolBitmap;
  UINT32 PoolUnits;
} USB_VIEW;

typedef struct {
  UINT8* Global;                 // USB_GLOBAL_AREA (shared, or the SMRAM copy after request 0x37)
  UINT64 RuntimePa;              // USB_RUNTIME_AREA
  UINT64 RequestPa;              // the request packet
  UINT64 HcListPa;               // HC_RECORD address list
  BOOLEAN Disabled;              // no request, timer or controller work any more
  BOOLEAN Failed;                // a shared-area check failed
  BOOLEAN RequestWorkOff;        // request 0x37 ran
  BOOLEAN InRequest;             // a request is being served
  BOOLEAN SmramCopies;           // request 0x37 switched to the SMRAM copies
  BOOLEAN PeriodicRegistered;
  EFI_HANDLE PeriodicHandle;
  USB_KBC_ACCESS_PROTOCOL* KbcAccess;
  HC_DRIVER_TABLE Tables[4];
  USB_CALLBACK Callbacks[USB_CALLBACK_SLOTS];
  USB_VIEW View;
} USB_RUNTIME;

extern USB_RUNTIME gUsb;

// Shared-area check (start of every SMI): EFI_SUCCESS and a fresh gUsb.View,
// EFI_ABORTED when the boot-time driver has set up nothing to check, or
// EFI_ACCESS_DENIED.
EFI_STATUS CheckSharedAreas(VOID);
// Runs the check; a failure other than EFI_ABORTED disables the runtime for good.
EFI_STATUS UsbCheckOrDisable(VOID);
BOOLEAN UsbRangeOk(UINT64 Pa, UINT64 Length);

// Pool (32-byte units in the shared pool).
VOID* PoolAllocate(UINTN Units);
EFI_STATUS PoolFree(VOID* Block, UINTN Units);

// Callback index table: 1-based index, 0 when full.
UINT8 RegisterCallbackIndex(USB_CALLBACK Routine);

// Driver table of a controller type (0x10..0x40), null for others.
HC_DRIVER_TABLE* UsbDriverTable(UINT8 Type);
UINT64 UsbCallHc(UINT8* Hc, UINTN Op, UINT64 A1 = 0, UINT64 A2 = 0, UINT64 A3 = 0, UINT64 A4 = 0, UINT64 A5 = 0,
                 UINT64 A6 = 0);
BOOLEAN UsbTypeEnabled(UINT8 Type);
// Stops every running controller of a type; a type that is not enabled is skipped.
VOID UsbStopType(UINT8 Type);
VOID UsbStartAndEnumerateType(UINT8 Type);

// Device table.
UINT8* UsbDeviceRecord(UINT32 Slot);

// The software SMI handler, controller SMIs, periodic SMI and hand-off.
EFI_STATUS EFIAPI RequestSmiHandler(EFI_HANDLE DispatchHandle, CONST VOID* Context, VOID* CommBuffer, UINTN* Size);
EFI_STATUS UsbRegisterControllerSmis(VOID);
VOID EFIAPI UsbHandOff(UINT32 Context);
VOID UsbChipsetSmiTimerOff(VOID);
EFI_STATUS UsbCopyIntoSmram(VOID);

extern CONST USB_REQUEST_ROUTINE gUsbRequestTable[USB_REQUEST_ENTRIES];
extern CONST USB_REQUEST_ROUTINE gUsbStorageTable[USB_STORAGE_ENTRIES];
