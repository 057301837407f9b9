// The host controller driver interface: one HC_DRIVER_TABLE per controller
// type, the common helpers every driver uses (register window, PCI
// configuration through the memory-mapped window, PM-timer delays, polled
// waits, beeps) and what the drivers need from the runtime around them.
//
// The drivers are plain code over firmware/runtime/Hardware.h: the same
// sources run in Quillon on the simulated board and in the bare-metal peer
// image under QEMU.
#pragma once

#include "firmware/runtime/Hardware.h"
#include "firmware/usb_runtime/UsbLayout.h"

// Every operation has the same shape: the controller record, then up to six
// arguments whose meaning the operation index gives (physical addresses for
// buffers and records). See the table in docs/usb.md.
typedef UINT64 (*HC_OPERATION)(UINT8* Hc, UINT64 A1, UINT64 A2, UINT64 A3, UINT64 A4, UINT64 A5, UINT64 A6);

#define HC_OPERATION_COUNT 24u
typedef struct {
  UINT8 Type;
  UINT8 Reserved[7];
  HC_OPERATION Op[HC_OPERATION_COUNT];  // operation k at byte 8 + 8k
} HC_DRIVER_TABLE;
static_assert(sizeof(HC_DRIVER_TABLE) == 8 + 8 * HC_OPERATION_COUNT, "HC_DRIVER_TABLE layout");

enum HC_OPERATION_INDEX {
  HcOpStart = 0,
  HcOpStop = 1,
  HcOpEnumeratePorts = 2,
  HcOpDisableInterrupts = 3,
  HcOpEnableInterrupts = 4,
  HcOpProcessInterrupt = 5,
  HcOpPortStatus = 6,        // (port 1-based, clear changes) -> port status word
  HcOpDisablePort = 7,       // (port)
  HcOpPortExtra = 8,         // UHCI: (port) enable the port
  HcOpControlTransfer = 9,   // (device record, bmRequestType | bRequest << 8, wIndex, wValue, buffer, length)
  HcOpBulkTransfer = 10,     // (device record, endpoint address, buffer, length)
  HcOpTransferExtra = 11,    // EHCI/xHCI: (device record, endpoint address, buffer, length) one-shot transfer
  HcOpInterruptTransfer = 12,  // (device record, endpoint address, packet size, buffer, length)
  HcOpStopPolling = 13,      // (device record)
  HcOpStartPolling = 14,     // (device record, endpoint address, packet size, callback index)
  HcOpConfigureEndpoints = 15,  // xHCI: (device record, configuration descriptor, length)
  HcOpStopRepeat = 16,
  HcOpStartRepeat = 17,
  HcOpEnableSlot = 18,       // xHCI: (device record, root port, address device: 1 = set address)
  HcOpReleaseSlot = 19,      // xHCI: (device record)
  HcOpResetPort = 20,        // (port)
  HcOpClearEndpoint = 21,    // xHCI: (device record, endpoint address)
  HcOpGlobalSuspend = 22,
  HcOpSmiRouting = 23,       // (1 on, 0 off)
};

#define HC_OK 0u
#define HC_FAIL 0xFFu
// Transfer results: status in bits 0-7 (HC_OK or HC_FAIL), bytes moved in bits 32-63.
#define HC_XFER_RESULT(Status, Length) ((static_cast<UINT64>(Length) << 32) | (Status))
#define HC_XFER_STATUS(Result) (static_cast<UINT8>(Result))
#define HC_XFER_LENGTH(Result) (static_cast<UINT32>((Result) >> 32))

// Root port status word (the hub port-status layout of the class drivers).
#define PS_CONNECTED 0x0001u
#define PS_ENABLED 0x0002u
#define PS_SUSPENDED 0x0004u
#define PS_CONNECT_CHANGE 0x0010u
#define PS_ENABLE_CHANGE 0x0020u
#define PS_VALID 0x0040u
#define PS_LOW_SPEED 0x0100u
#define PS_OVER_CURRENT 0x0200u
#define PS_HIGH_SPEED 0x0400u
#define PS_SUPER_SPEED 0x0800u
#define PS_RESET_CHANGE 0x1000u
#define PS_OWNED_ELSEWHERE 0x2000u  // EHCI: port handed to a companion controller
#define PS_OVER_CURRENT_CHANGE 0x4000u
#define PS_SPEED_OF(Status) \
  (((Status) & PS_SUPER_SPEED) ? USB_SPEED_SUPER : ((Status) & PS_HIGH_SPEED) ? USB_SPEED_HIGH : ((Status) & PS_LOW_SPEED) ? USB_SPEED_LOW : USB_SPEED_FULL)

// --- The four tables ----------------------------------------------------------------
extern CONST HC_DRIVER_TABLE gUhciDriverTable;
extern CONST HC_DRIVER_TABLE gOhciDriverTable;
extern CONST HC_DRIVER_TABLE gEhciDriverTable;
extern CONST HC_DRIVER_TABLE gXhciDriverTable;
// The built-in driver table of a type (0x10..0x40), or null.
CONST HC_DRIVER_TABLE* HcBuiltInTable(UINT8 Type);
// Fills Table with the type's driver when Enabled, else with the failing routine.
VOID HcFillDriverTable(HC_DRIVER_TABLE* Table, UINT8 Type, BOOLEAN Enabled);
UINT64 HcFailingOperation(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64);

// --- What the runtime around the drivers provides ------------------------------------
// The global area (never null while a driver runs).
UINT8* UsbGlobalArea(VOID);
// True when Hc is a record of the controller list.
BOOLEAN UsbIsListedController(CONST UINT8* Hc);
// Calls the completion routine kept at 1-based callback index Index.
VOID UsbRunCallback(UINT8 Index, UINT8* Hc, UINT8* Device, UINT8* Data, UINT32 Length);
// Enumeration of a new device on a port (filled by the device enumeration
// code): returns 0 failure, 1..5 the retry/failure codes, > 5 the new device.
UINTN UsbEnumerateDevice(UINT8* Hc, UINT8 Hub, UINT8 Port, UINT8 Speed);
// A device left the port: remove it and its children.
VOID UsbRemoveDevice(UINT8* Hc, UINT8 Hub, UINT8 Port);
// True when DevicePa is the address of a record of the device table
// (polling entries keep record addresses in memory the OS side can write).
BOOLEAN UsbIsDeviceRecord(UINT64 DevicePa);
// One tick of the repeat timer a controller drives.
VOID UsbRepeatTimerTick(UINT8* Hc);

// --- Common helpers -------------------------------------------------------------------
// PM-timer delay: n microseconds = 3n + n/2 + 2n/25 ticks of the 3.579545 MHz timer.
extern UINT16 gUsbPmTimerPort;  // 0x808 on this board
VOID UsbDelayUs(UINT32 Microseconds);
inline VOID UsbDelayMs(UINT32 Milliseconds) { UsbDelayUs(Milliseconds * 1000u); }

// Controller checks every operation makes: listed, started and owned.
BOOLEAN HcUsable(CONST UINT8* Hc);
inline UINT8 HcType(CONST UINT8* Hc) { return UsbGet8(Hc, HC_TYPE); }
inline UINT32 HcState(CONST UINT8* Hc) { return UsbGet32(Hc, HC_STATE); }
inline VOID HcSetState(UINT8* Hc, UINT32 Bits) { UsbPut32(Hc, HC_STATE, HcState(Hc) | Bits); }
inline VOID HcClearState(UINT8* Hc, UINT32 Bits) { UsbPut32(Hc, HC_STATE, HcState(Hc) & ~Bits); }
inline UINT64 HcRegBase(CONST UINT8* Hc) { return UsbGet64(Hc, HC_REG_BASE); }
inline UINT32 HcRegSize(CONST UINT8* Hc) { return UsbGet32(Hc, HC_REG_SIZE); }

// Register window: an access outside [0, HC_REG_SIZE) reads 0 and writes nothing.
// UHCI windows are I/O ports, the others MMIO.
UINT32 HcRead32(CONST UINT8* Hc, UINT32 Offset);
VOID HcWrite32(CONST UINT8* Hc, UINT32 Offset, UINT32 Value);
UINT16 HcRead16(CONST UINT8* Hc, UINT32 Offset);
VOID HcWrite16(CONST UINT8* Hc, UINT32 Offset, UINT16 Value);
UINT8 HcRead8(CONST UINT8* Hc, UINT32 Offset);

// PCI configuration of the controller through the window at GA_ECAM_BASE.
UINT32 HcPciRead32(CONST UINT8* Hc, UINT32 Offset);
VOID HcPciWrite32(CONST UINT8* Hc, UINT32 Offset, UINT32 Value);
UINT16 HcPciRead16(CONST UINT8* Hc, UINT32 Offset);
VOID HcPciWrite16(CONST UINT8* Hc, UINT32 Offset, UINT16 Value);
UINT8 HcPciRead8(CONST UINT8* Hc, UINT32 Offset);

// Polled wait: up to Count rounds of DelayUs, until (register & Mask) == Want.
BOOLEAN HcWait32(CONST UINT8* Hc, UINT32 Offset, UINT32 Mask, UINT32 Want, UINT32 Count, UINT32 DelayUs);
BOOLEAN HcWait16(CONST UINT8* Hc, UINT32 Offset, UINT16 Mask, UINT16 Want, UINT32 Count, UINT32 DelayUs);

// Polled wait of a transfer in progress: up to Count rounds of DelayUs; each
// round reads the status register at StatusOffset (Width 2 or 4 bytes), any
// bit of ErrorMask there fails the transfer, else Check looks at the
// transfer's own structures.
typedef enum { HcPollPending, HcPollDone, HcPollFailed, HcPollTimedOut } HC_POLL_RESULT;
typedef HC_POLL_RESULT (*HC_POLL_CHECK)(UINT8* Hc, VOID* Context);
HC_POLL_RESULT HcPollTransfer(UINT8* Hc, UINT32 StatusOffset, UINT32 Width, UINT32 ErrorMask, HC_POLL_CHECK Check,
                              VOID* Context, UINT32 Count, UINT32 DelayUs);

// Root-port register bits and the status-word bits they stand for.
typedef struct {
  UINT32 Register;
  UINT16 Status;
} HC_PORT_BIT;
UINT16 HcMapPortBits(UINT32 Value, CONST HC_PORT_BIT* Map, UINTN Count);

// Operation 2 of every type: the connect handling for each root port the
// driver's own operation 6 answers for.
UINT64 HcEnumerateRootPorts(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64);
// An operation with nothing to do on this type beyond the controller check.
UINT64 HcCheckOnlyOperation(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64);

// Global-area state and configuration bits.
UINT32 UsbGlobalState(VOID);
VOID UsbSetGlobalState(UINT32 Bits);
UINT32 UsbGlobalConfig(VOID);

// PC speaker beep on PIT channel 2 and port 0x61 (only when enabled).
VOID UsbBeep(UINT8 Divisor, UINT32 Duration);
#define USB_BEEP_LONG_DIVISOR 0x10u
#define USB_BEEP_LONG_DURATION 0x4000u
#define USB_BEEP_SHORT_DIVISOR 0x08u
#define USB_BEEP_SHORT_DURATION 0x1000u

// Root-port connect handling, common to all types: (controller, hub 0 for
// the root hub, port 1-based). Returns HC_OK or HC_FAIL.
UINT8 UsbHandlePortChange(UINT8* Hc, UINT8 Hub, UINT8 Port, BOOLEAN FirstAttempt);

// Standard text form of a device path made of ACPI PciRoot and Pci nodes
// (others come out as "?"); Text gets at most Size - 1 characters.
VOID UsbDevicePathToText(CONST UINT8* Path, UINTN PathMax, CHAR8* Text, UINTN Size);

// The transfer area of a controller and its DMA address.
inline UINT8* HcTransferArea(CONST UINT8* Hc) {
  return static_cast<UINT8*>(PhysicalToPointer(UsbGet64(Hc, HC_TRANSFER_AREA)));
}
inline UINT64 HcTransferAreaPa(CONST UINT8* Hc) { return UsbGet64(Hc, HC_TRANSFER_AREA); }

// Copies between a caller's physical buffer and a transfer area.
VOID UsbCopyFromPhysical(VOID* Dest, UINT64 SourcePa, UINT32 Length);
VOID UsbCopyToPhysical(UINT64 DestPa, CONST VOID* Source, UINT32 Length);
// Ends a data or control transfer. The controller's count of bytes moved is
// outside data: a count below zero (failed) or above Asked fails the
// transfer; otherwise an IN transfer's bytes go to the caller's buffer.
UINT64 UsbTransferDone(BOOLEAN In, UINT64 BufferPa, CONST VOID* Data, INT64 Moved, UINT64 Asked);

// --- Polling and the repeat timer ------------------------------------------------------
// The last 4 KiB of every controller's transfer area:
//   0x000 polling entries (8 x 32 bytes): 0 device record (64), 8 callback
//         index, 9 endpoint address, 10 packet size (16), 12 in use,
//         13 completed (set by event processing), 14 driver byte, 16 driver
//         word (64), 24 bytes moved by the completed transfer (32)
//   0x100 repeat timer: 0 armed, 4 driver word (32)
//   0x200 report buffers (8 x 64 bytes)
//   0x400 schedule structures of each entry (8 x 128 bytes, 64-byte aligned)
//   0xC00 schedule structures of the repeat timer (256 bytes)
#define HC_POLL_AREA (HC_TRANSFER_AREA_SIZE - 0x1000u)
#define HC_POLL_SLOTS 8u
#define HC_POLL_ENTRY_SIZE 32u
#define HC_POLL_PACKET_MAX 64u
#define HC_POLL_REPEAT 0x100u
#define HC_POLL_BUFFERS 0x200u
#define HC_POLL_SCHEDULE 0x400u
#define HC_POLL_SCHEDULE_SIZE 128u
#define HC_REPEAT_SCHEDULE 0xC00u
// The repeat timer ticks every 16 frames.
#define HC_REPEAT_FRAMES 16u
// Offsets in a polling entry.
#define PE_DEVICE 0u
#define PE_CALLBACK 8u
#define PE_ENDPOINT 9u
#define PE_PACKET 10u
#define PE_IN_USE 12u
#define PE_COMPLETED 13u
#define PE_DRIVER_BYTE 14u
#define PE_DRIVER_WORD 16u
#define PE_MOVED 24u

inline UINT8* HcPollBase(UINT8* Hc) { return HcTransferArea(Hc) + HC_POLL_AREA; }
inline UINT64 HcPollBasePa(CONST UINT8* Hc) { return HcTransferAreaPa(Hc) + HC_POLL_AREA; }
inline UINT8* HcPollEntry(UINT8* Hc, UINT32 Slot) { return HcPollBase(Hc) + Slot * HC_POLL_ENTRY_SIZE; }
inline UINT8* HcPollBuffer(UINT8* Hc, UINT32 Slot) { return HcPollBase(Hc) + HC_POLL_BUFFERS + Slot * 64u; }
inline UINT64 HcPollBufferPa(CONST UINT8* Hc, UINT32 Slot) { return HcPollBasePa(Hc) + HC_POLL_BUFFERS + Slot * 64u; }
inline UINT8* HcPollSchedule(UINT8* Hc, UINT32 Slot) {
  return HcPollBase(Hc) + HC_POLL_SCHEDULE + Slot * HC_POLL_SCHEDULE_SIZE;
}
inline UINT64 HcPollSchedulePa(CONST UINT8* Hc, UINT32 Slot) {
  return HcPollBasePa(Hc) + HC_POLL_SCHEDULE + Slot * HC_POLL_SCHEDULE_SIZE;
}
inline UINT8* HcRepeatSchedule(UINT8* Hc) { return HcPollBase(Hc) + HC_REPEAT_SCHEDULE; }
inline UINT64 HcRepeatSchedulePa(CONST UINT8* Hc) { return HcPollBasePa(Hc) + HC_REPEAT_SCHEDULE; }

// What each type does for the periodic work common code runs: put a
// polling entry's interrupt transfer into the periodic schedule (again;
// FALSE when the endpoint cannot be polled, and the entry is dropped),
// take it out, and tell whether it finished (bytes moved in *Moved); the
// same for the repeat timer's schedule structure.
typedef struct {
  BOOLEAN (*Arm)(UINT8* Hc, UINT32 Slot, UINT8* Device);
  VOID (*Unlink)(UINT8* Hc, UINT32 Slot);
  HC_POLL_RESULT (*Check)(UINT8* Hc, UINT32 Slot, UINT8* Device, UINT32* Moved);
  VOID (*TimerArm)(UINT8* Hc);
  VOID (*TimerUnlink)(UINT8* Hc);
  BOOLEAN (*TimerDone)(UINT8* Hc);
} HC_PERIODIC_OPS;

extern CONST HC_PERIODIC_OPS gUhciPeriodic;
extern CONST HC_PERIODIC_OPS gOhciPeriodic;
extern CONST HC_PERIODIC_OPS gEhciPeriodic;
extern CONST HC_PERIODIC_OPS gXhciPeriodic;
// Operations 14, 13, 17 and 16 of every type, over the type's periodic work.
UINT64 HcStartPollingOperation(UINT8* Hc, UINT64 DevicePa, UINT64 Endpoint, UINT64 PacketSize, UINT64 Callback,
                               UINT64, UINT64);
UINT64 HcStopPollingOperation(UINT8* Hc, UINT64 DevicePa, UINT64, UINT64, UINT64, UINT64, UINT64);
UINT64 HcStartRepeatOperation(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64);
UINT64 HcStopRepeatOperation(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64);
// The same with the type's operations given.
UINT64 HcStartPolling(UINT8* Hc, UINT64 DevicePa, UINT64 Endpoint, UINT64 PacketSize, UINT64 Callback,
                      CONST HC_PERIODIC_OPS* Ops);
UINT64 HcStopPolling(UINT8* Hc, UINT64 DevicePa, CONST HC_PERIODIC_OPS* Ops);
UINT64 HcStartRepeat(UINT8* Hc, CONST HC_PERIODIC_OPS* Ops);
UINT64 HcStopRepeat(UINT8* Hc, CONST HC_PERIODIC_OPS* Ops);
// Part of operation 5: finished polling transfers go to their completion
// routines and are armed again; a finished repeat-timer period ticks.
VOID HcServicePeriodic(UINT8* Hc, CONST HC_PERIODIC_OPS* Ops);
// The device record of a polling entry in use (checked), or null.
UINT8* HcPollDevice(UINT8* Hc, UINT32 Slot);
// Toggle bit of an endpoint address in DR_TOGGLES.
inline UINT32 UsbToggleBit(UINT8 Endpoint) {
  return (Endpoint & 0x80) ? (1u << (Endpoint & 0xF)) : (1u << ((Endpoint & 0xF) + 16));
}

// Setup packet of a control transfer (8 bytes).
VOID UsbBuildSetup(UINT8* Setup, UINT16 Request, UINT16 Value, UINT16 Index, UINT16 Length);
