// Byte layouts of the USB runtime's shared areas, controller and device
// records, and the GUIDs of the protocols around it. The boot-time USB driver
// fills these areas in memory outside SMRAM; Quillon reads them at every SMI
// after CheckSharedAreas. Every pointer stored in a shared area is a physical
// address (converted with PhysicalToPointer).
//
// Fields sit at odd offsets, so they are reached through the accessors at the
// end of this file, never through a packed structure.
#pragma once

#include "uefi/UefiBaseType.h"

// --- USB_GLOBAL_AREA (2353 bytes) -------------------------------------------------
#define USB_GLOBAL_AREA_SIZE 2353u
#define GA_STATE 0u                 // 32-bit state bits (USB_STATE_*)
#define GA_DEVICE_7E 101u           // three built-in DEVICE_RECORDs
#define GA_DEVICE_7D 549u
#define GA_DEVICE_7F 997u
#define GA_CLEARED_AT_ENTRY 1453u   // byte cleared by the entry routine
#define GA_POOL_PAGES 1454u         // 32-bit, pool size in 4 KiB pages
#define GA_POOL_BITMAP_SIZE 1458u   // 32-bit, bytes
#define GA_PRESSED_KEYS 1462u       // 3 x 16 bytes
#define GA_PRESSED_KEYS_END 1510u
#define GA_PRESSED_KEYS_LOW 1494u   // lowest value of the pressed-key end
#define GA_KEY_RING 1510u           // 128 bytes
#define GA_KEY_RING_END 1638u
#define GA_KBD_STATE 1638u          // keyboard translation state
#define GA_LOCK_STATE 1639u
#define GA_LOCK_STATE_COPY 1641u
#define GA_KBC_COMMAND_BYTE 1668u
#define GA_REPEAT_TICKS 1648u       // 16-bit repeat tick counter
#define GA_REPEAT_LIMIT 1650u       // 16-bit
#define GA_REPEAT_STATE 1669u       // cleared when input ownership is taken
#define GA_REPEAT_CONTROLLER 1670u  // controller (1-based) that drives the repeat timer
#define GA_MOUSE_RING 1684u         // 12 bytes
#define GA_MOUSE_RING_END 1696u
#define GA_RUNTIME_AREA 1697u       // 64-bit address of USB_RUNTIME_AREA
#define GA_NO_CONNECT 1733u         // byte: disable ports instead of enumerating
#define GA_NO_EXTERNAL_EMULATION 1734u
#define GA_CONFIG 1737u             // 32-bit configuration bits (USB_CFG_*)
#define GA_XHCI_GPI_ENABLE 1741u
#define GA_PERIODIC_MODE 1743u
#define GA_XHCI_GPI_NUMBERS 1752u   // 3 x 32-bit
#define GA_KBC_INJECT_COMMAND 1813u
#define GA_DEVICE_SLOTS 1814u
#define GA_KEYBOARD_SLOTS 1815u
#define GA_SW_SMI_VALUE 1818u
#define GA_ECAM_BASE 1866u          // 64-bit base of the PCI Express configuration window
#define GA_INPUT_OWNERSHIP 1876u
#define GA_AREA_LIST 1878u          // list head (two 64-bit links)
#define GA_PORT_POLICY_COUNT 1895u  // byte: entries of the port policy table
#define GA_AREA_LIST_LOW 1897u      // registered areas lie in [1897, 2315]
#define GA_AREA_LIST_HIGH 2315u

// State bits (GA_STATE).
#define USB_STATE_BEEP_ENABLE 0x0001u
#define USB_STATE_BOOT_OWNS_INPUT 0x0002u
#define USB_STATE_LEGACY_FLAG 0x0004u
#define USB_STATE_KBD_EMULATION 0x0008u
#define USB_STATE_HANDED_OVER 0x0010u
#define USB_STATE_CONTROLLER_STARTED 0x0080u
#define USB_STATE_EMULATION_ACTIVE 0x0100u
#define USB_STATE_TRANSLATED_MMIO 0x1000000u

// Configuration bits (GA_CONFIG).
#define USB_CFG_UHCI 0x1u
#define USB_CFG_OHCI 0x2u
#define USB_CFG_EHCI 0x4u
#define USB_CFG_XHCI 0x8u
#define USB_CFG_GPI_AS_BIT 0x10u
#define USB_CFG_SMI_TIMER_OFF_AT_HANDOFF 0x400u
#define USB_CFG_PERIODIC_TIMER 0x1000u
#define USB_CFG_NO_CONTROLLER_SMI 0x4000u
#define USB_CFG_ALWAYS_RESET_PORT 0x8000u
#define USB_CFG_BEEP 0x200000u
#define USB_CFG_STORAGE_STATUS_FIRST 0x400000u
#define USB_CFG_NO_PERIODIC_KEYBOARD 0x800000u
#define USB_CFG_HID_BOOT_PROTOCOL 0x1000000u
#define USB_CFG_XHCI_COMPLIANCE_RESET 0x10000000u

// --- USB_RUNTIME_AREA (986 bytes) -------------------------------------------------
#define USB_RUNTIME_AREA_SIZE 986u
#define RA_REQUEST 0u          // 64-bit address of the request packet
#define RA_HC_LIST 8u          // 64-bit address of the HC_RECORD pointer list
#define RA_HC_COUNT 16u        // 16-bit
#define RA_POOL_BASE 18u
#define RA_POOL_BITMAP 26u
#define RA_KEY_HEAD 34u
#define RA_KEY_TAIL 42u
#define RA_PRESSED_END 50u
#define RA_DEVICE_TABLE 66u    // DEVICE_RECORD x slots
#define RA_KEYBOARD_LIST 74u   // 64-bit pointers x keyboard slots
#define RA_MOUSE_HEAD 82u
#define RA_MOUSE_TAIL 90u
#define RA_XFER_SMALL 98u      // 1024 bytes
#define RA_XFER_LARGE 106u     // 65536 bytes
#define RA_PORT_POLICY 922u    // 16-byte entries
#define RA_DESC_A 930u         // 46 bytes
#define RA_DESC_B 938u         // 49 bytes
#define RA_OPTIONAL_A 946u     // 4 bytes
#define RA_OPTIONAL_B 954u     // 4 bytes

#define XFER_SMALL_SIZE 1024u
#define XFER_LARGE_SIZE 65536u
#define DESC_A_SIZE 46u
#define DESC_B_SIZE 49u
#define PORT_POLICY_ENTRY_SIZE 16u

// Bytes of descriptor block B (RA_DESC_B) the hand-off and the drivers read.
#define DESCB_EHCI_STOP 2u
#define DESCB_OHCI_STOP 3u
#define DESCB_OHCI_STOP_WAIT_MS 10u
#define DESCB_XHCI_STOP 43u

// --- HC_RECORD (200 bytes) ----------------------------------------------------------
#define HC_RECORD_SIZE 200u
#define HC_TYPE 0u             // byte: USB_HC_*
#define HC_INDEX 1u            // byte: 1-based place in the controller list
#define HC_PCI_LOCATION 2u     // 16-bit: bus << 8 | device << 3 | function
#define HC_STATE 4u            // 32-bit: HC_STATE_*
#define HC_REG_BASE 8u         // 64-bit register window (I/O base for UHCI)
#define HC_REG_SIZE 16u        // 32-bit
#define HC_OPTIONS 20u         // 32-bit: HC_OPT_*
#define HC_SMI_HANDLE 24u      // 64-bit, 0 = none
#define HC_DEVICE_PATH 32u     // device path, inline, up to 48 bytes
#define HC_DEVICE_PATH_MAX 48u
#define HC_FRAME_LIST 80u      // 64-bit: UHCI/EHCI frame list, OHCI HCCA, xHCI data block
#define HC_TRANSFER_AREA 88u   // 64-bit: 128 KiB schedule and buffer area
#define HC_PRIVATE 96u         // controller-private words (driver's own)
#define HC_EHCI_LOG_COUNT 100u // EHCI: 32-bit number of logged error codes
#define HC_EHCI_LOG 104u       // EHCI: up to 48 16-bit error codes
#define HC_EHCI_LOG_MAX 48u

#define USB_HC_UHCI 0x10u
#define USB_HC_OHCI 0x20u
#define USB_HC_EHCI 0x30u
#define USB_HC_XHCI 0x40u

#define HC_STATE_RUNNING 0x01u
#define HC_STATE_SUSPENDED 0x02u
#define HC_STATE_STARTED 0x04u
#define HC_STATE_OWNED 0x08u
#define HC_STATE_STOP_AT_HANDOFF 0x10u  // xHCI: stop at hand-off even with an SMI handle

#define HC_OPT_NO_SMI_ROUTING 0x10u     // leave the legacy SMI routing alone
#define HC_OPT_WAIT_PORT_CHANGE 0x20u   // EHCI: wait for a port change after start

#define HC_FRAME_LIST_SIZE 4096u
#define HC_HCCA_SIZE 256u
#define HC_TRANSFER_AREA_SIZE 0x20000u

// xHCI data block (536 bytes, at HC_FRAME_LIST of an xHCI record).
#define XHCI_DATA_SIZE 536u
#define XD_CAP_WINDOW 0u          // 64-bit: capability registers (60-byte window)
#define XD_OP_WINDOW 8u           // 64-bit: operational registers (64-byte window)
#define XD_RT_WINDOW 16u          // 64-bit: runtime registers
#define XD_DB_WINDOW 24u          // 64-bit: doorbell array
#define XD_PORTS 32u              // byte: root ports
#define XD_CAP_WINDOW_SIZE 60u
#define XD_OP_WINDOW_SIZE 64u
#define XD_CONTEXT_BLOCK 128u     // 64-bit: 25,600-byte context and ring block
#define XD_SCRATCH_TABLE 136u     // 64-bit: scratchpad pointer array
#define XD_SCRATCH_COUNT 144u     // 32-bit
#define XD_RING_BLOCK 152u        // 64-bit: endpoint entries, then per-slot rings
#define XD_RING_BASE 160u         // 64-bit: first per-slot ring (= ring block + 2368)
#define XD_SLOTS 168u             // 32-bit: slots with a ring
#define XD_CMD_ENQUEUE 172u       // 32-bit index
#define XD_CMD_CYCLE 176u         // byte
#define XD_EVT_DEQUEUE 180u       // 32-bit index
#define XD_EVT_CYCLE 184u         // byte
#define XD_CSZ 185u               // byte: 1 = 64-byte contexts
#define XD_DEV_CONTEXTS 192u      // 64-bit: output device contexts (2048 bytes per slot)
#define XD_SLOT_STATE 200u        // per slot (32 max): enqueue index (16-bit), cycle (byte), port (byte)

#define XHCI_CONTEXT_BLOCK_SIZE 25600u
#define XHCI_DCBAA_OFFSET 0u
#define XHCI_INPUT_CONTEXT_OFFSET 2048u
#define XHCI_ERST_OFFSET 4608u
#define XHCI_CMD_RING_OFFSET 8192u
#define XHCI_CMD_RING_ENTRIES 64u
#define XHCI_EVT_RING_OFFSET 9216u
#define XHCI_EVT_RING_ENTRIES 1024u
#define XHCI_RING_BASE_OFFSET 2368u
#define XHCI_SLOT_RING_SIZE 1024u
#define XHCI_MAX_SLOTS 18u  // four 32-byte endpoint entries per slot fit in the 2368 bytes
#define XHCI_DEV_CONTEXT_SIZE 2048u

// --- DEVICE_RECORD (448 bytes) ------------------------------------------------------
#define DEVICE_RECORD_SIZE 448u
#define DR_STATE 0u           // byte: DR_PRESENT | DR_CONFIGURED
#define DR_CLASS 1u
#define DR_VENDOR 2u          // 16-bit
#define DR_PRODUCT 4u         // 16-bit
#define DR_HC_INDEX 6u        // 1-based into the controller list
#define DR_DRIVER_INDEX 7u
#define DR_HID_KIND 8u        // bit 0 keyboard, 1 mouse, 2 other pointer
#define DR_ADDRESS 9u
#define DR_SPEED 10u          // USB_SPEED_*
#define DR_HUB 11u            // 0 = root port
#define DR_PORT 12u
#define DR_MAX_PACKET0 13u
#define DR_XHCI_SLOT 14u
#define DR_TOGGLES 16u        // 32-bit: data toggle per endpoint (bit n = endpoint n IN, n+16 OUT)
#define DR_POLL_ENDPOINT 20u  // class-driver bookkeeping from here on
// What the default class seam keeps of the reports of a polled device.
#define DR_REPORT_COUNT 24u   // 32-bit: reports received
#define DR_REPORT_LENGTH 28u  // byte: length of the last one
#define DR_REPORT 32u         // up to 16 bytes of the last report
#define DR_REPORT_MAX 16u
#define DR_DEVICE_DESCRIPTOR 64u  // 18 bytes as read at enumeration

#define DR_PRESENT 0x01u
#define DR_CONFIGURED 0x02u

#define USB_SPEED_FULL 0u
#define USB_SPEED_LOW 1u
#define USB_SPEED_HIGH 2u
#define USB_SPEED_SUPER 3u

// --- USB_REQUEST --------------------------------------------------------------------
#define USB_REQUEST_SIZE 31u
#define URQ_FUNCTION 0u
#define URQ_SUBFUNCTION 1u
#define URQ_STATUS 2u
#define URQ_PARAMS 3u

// --- GUIDs --------------------------------------------------------------------------
// 2AD8E2D2-2E91-4CD1-95F5-E78FE5EBE316: interface word = address of USB_GLOBAL_AREA.
inline constexpr EFI_GUID gUsbSharedAreaProtocolGuid = {0x2AD8E2D2, 0x2E91, 0x4CD1, {0x95, 0xF5, 0xE7, 0x8F, 0xE5, 0xEB, 0xE3, 0x16}};
// 17B69A95-EE75-4924-8226-D48CBE55B6EB: driver tables, area pointers, allocator.
inline constexpr EFI_GUID gUsbDriverTableProtocolGuid = {0x17B69A95, 0xEE75, 0x4924, {0x82, 0x26, 0xD4, 0x8C, 0xBE, 0x55, 0xB6, 0xEB}};
// 3EF7500E-CF55-474F-8E7E-009E0EACECD2: hand-off routine, request table, storage table.
inline constexpr EFI_GUID gUsbRequestTableProtocolGuid = {0x3EF7500E, 0xCF55, 0x474F, {0x8E, 0x7E, 0x00, 0x9E, 0x0E, 0xAC, 0xEC, 0xD2}};
// 6EA0F71C-614A-437E-8F49-243AD4E83268: keyboard-controller access control.
inline constexpr EFI_GUID gUsbKbcAccessProtocolGuid = {0x6EA0F71C, 0x614A, 0x437E, {0x8F, 0x49, 0x24, 0x3A, 0xD4, 0xE8, 0x32, 0x68}};
// 7578B307-B25B-44F9-892E-209B0E3993C6 and 62CEEF5A-1D7C-4943-9B3A-95E2494C8990: external keyboard emulation.
inline constexpr EFI_GUID gUsbKbdEmulationAProtocolGuid = {0x7578B307, 0xB25B, 0x44F9, {0x89, 0x2E, 0x20, 0x9B, 0x0E, 0x39, 0x93, 0xC6}};
inline constexpr EFI_GUID gUsbKbdEmulationBProtocolGuid = {0x62CEEF5A, 0x1D7C, 0x4943, {0x9B, 0x3A, 0x95, 0xE2, 0x49, 0x4C, 0x89, 0x90}};
// 5859CB76-6BEF-468A-BE2D-B3DD1A27F012: the controllers and their device paths.
inline constexpr EFI_GUID gUsbControllerListProtocolGuid = {0x5859CB76, 0x6BEF, 0x468A, {0xBE, 0x2D, 0xB3, 0xDD, 0x1A, 0x27, 0xF0, 0x12}};
// BD88EC68-EBE4-4F7B-935A-4F666642E75F: hand-off notification.
inline constexpr EFI_GUID gUsbHandOffNotifyProtocolGuid = {0xBD88EC68, 0xEBE4, 0x4F7B, {0x93, 0x5A, 0x4F, 0x66, 0x66, 0x42, 0xE7, 0x5F}};

#define USB_HANDOFF_CONTEXT 0xFF555342u

// Keyboard-controller access control (6EA0F71C-...): one operation routine.
// Operation 1 claims, 0 releases, 2 reports the state (bit 0: emulation on).
typedef UINT32(EFIAPI* USB_KBC_ACCESS_OPERATION)(UINT32 Operation);
typedef struct {
  USB_KBC_ACCESS_OPERATION Operation;
} USB_KBC_ACCESS_PROTOCOL;

// Controller list (5859CB76-...): record addresses; each record carries its
// device path at HC_DEVICE_PATH.
typedef struct {
  UINT32 Count;
  UINT32 Reserved;
  EFI_PHYSICAL_ADDRESS Records[16];
} USB_CONTROLLER_LIST_PROTOCOL;

// Hand-off notification (BD88EC68-...): operation 0 registers a routine
// that the boot-time side calls when the operating system takes the
// controllers.
typedef VOID(EFIAPI* USB_HANDOFF_ROUTINE)(UINT32 Context);
typedef EFI_STATUS(EFIAPI* USB_HANDOFF_REGISTER)(USB_HANDOFF_ROUTINE Routine, UINT32 Context);
typedef struct {
  USB_HANDOFF_REGISTER Register;
} USB_HANDOFF_NOTIFY_PROTOCOL;

// --- Unaligned little-endian access -------------------------------------------------
inline UINT8 UsbGet8(CONST VOID* Base, UINTN Offset) { return static_cast<CONST UINT8*>(Base)[Offset]; }
inline UINT16 UsbGet16(CONST VOID* Base, UINTN Offset) {
  CONST UINT8* p = static_cast<CONST UINT8*>(Base) + Offset;
  return static_cast<UINT16>(p[0] | (p[1] << 8));
}
inline UINT32 UsbGet32(CONST VOID* Base, UINTN Offset) {
  CONST UINT8* p = static_cast<CONST UINT8*>(Base) + Offset;
  return static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) | (static_cast<UINT32>(p[2]) << 16) |
         (static_cast<UINT32>(p[3]) << 24);
}
inline UINT64 UsbGet64(CONST VOID* Base, UINTN Offset) {
  return UsbGet32(Base, Offset) | (static_cast<UINT64>(UsbGet32(Base, Offset + 4)) << 32);
}
inline VOID UsbPut8(VOID* Base, UINTN Offset, UINT8 Value) { static_cast<UINT8*>(Base)[Offset] = Value; }
inline VOID UsbPut16(VOID* Base, UINTN Offset, UINT16 Value) {
  UINT8* p = static_cast<UINT8*>(Base) + Offset;
  p[0] = static_cast<UINT8>(Value);
  p[1] = static_cast<UINT8>(Value >> 8);
}
inline VOID UsbPut32(VOID* Base, UINTN Offset, UINT32 Value) {
  UsbPut16(Base, Offset, static_cast<UINT16>(Value));
  UsbPut16(Base, Offset + 2, static_cast<UINT16>(Value >> 16));
}
inline VOID UsbPut64(VOID* Base, UINTN Offset, UINT64 Value) {
  UsbPut32(Base, Offset, static_cast<UINT32>(Value));
  UsbPut32(Base, Offset + 4, static_cast<UINT32>(Value >> 32));
}
