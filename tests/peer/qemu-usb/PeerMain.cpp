// The USB peer check on QEMU: the board's host controller drivers, built
// unchanged into a bare-metal image, drive a controller QEMU emulates. The
// image finds the controller through PCI configuration space (0xCF8/0xCFC),
// starts it, waits for the keyboard to connect, resets the port, reads the
// device descriptor with a control transfer and prints it on COM1:
//   PEER controller <type> at 00:dd.f
//   PEER port <n> status <hex>
//   PEER descriptor <18 hex bytes>
//   PEER error <what>        (on any failure)
//   PEER done
// then leaves QEMU through the isa-debug-exit port.
#include "firmware/runtime/base/BaseMemory.h"
#include "firmware/usb_runtime/hc/UsbHc.h"

namespace {

// --- Serial (COM1, 115200 8N1) ---------------------------------------------------------
VOID SerialInit() {
  IoWrite8(0x3F9, 0x00);
  IoWrite8(0x3FB, 0x80);
  IoWrite8(0x3F8, 0x01);
  IoWrite8(0x3F9, 0x00);
  IoWrite8(0x3FB, 0x03);
  IoWrite8(0x3FA, 0xC7);
  IoWrite8(0x3FC, 0x0B);
}
VOID Put(CHAR8 c) {
  for (UINT32 i = 0; i < 100000 && (IoRead8(0x3FD) & 0x20) == 0; ++i) CpuPause();
  IoWrite8(0x3F8, static_cast<UINT8>(c));
}
VOID Puts(CONST CHAR8* s) {
  while (*s) Put(*s++);
}
VOID PutHex(UINT64 v, UINT32 digits) {
  for (UINT32 i = digits; i > 0; --i) {
    const UINT32 d = (v >> (4 * (i - 1))) & 0xF;
    Put(static_cast<CHAR8>(d < 10 ? '0' + d : 'a' + d - 10));
  }
}

[[noreturn]] VOID Exit(UINT32 code) {
  Puts("PEER done\n");
  IoWrite32(0xF4, code);
  for (;;) __asm__ volatile("cli; hlt");
}
alignas(64) UINT8 gRecord[HC_RECORD_SIZE];

// A failure line; for EHCI it carries the error codes the driver logged.
[[noreturn]] VOID Fail(CONST CHAR8* what) {
  Puts("PEER error ");
  Puts(what);
  if (HcType(gRecord) == USB_HC_EHCI) {
    const UINT32 n = UsbGet32(gRecord, HC_EHCI_LOG_COUNT);
    for (UINT32 i = 0; i < n && i < HC_EHCI_LOG_MAX; ++i) {
      Puts(i == 0 ? " (driver log" : "");
      Put(' ');
      PutHex(UsbGet16(gRecord, HC_EHCI_LOG + 2 * i), 4);
      if (i + 1 == n || i + 1 == HC_EHCI_LOG_MAX) Put(')');
    }
  }
  Put('\n');
  Exit(1);
}

// --- PCI through the configuration mechanism #1 ------------------------------------------
UINT32 PciRead32(UINT32 Bdf, UINT32 Offset) {
  IoWrite32(0xCF8, 0x80000000u | (Bdf << 8) | (Offset & 0xFC));
  return IoRead32(0xCFC);
}
VOID PciWrite32(UINT32 Bdf, UINT32 Offset, UINT32 Value) {
  IoWrite32(0xCF8, 0x80000000u | (Bdf << 8) | (Offset & 0xFC));
  IoWrite32(0xCFC, Value);
}

// --- The areas the boot-time side would own -------------------------------------------------
alignas(4096) UINT8 gGlobal[4096];
alignas(64) UINT8 gDevice[DEVICE_RECORD_SIZE];
alignas(4096) UINT8 gFrameList[4096];
alignas(4096) UINT8 gTransfer[HC_TRANSFER_AREA_SIZE];
alignas(4096) UINT8 gBuffer[4096];
alignas(64) UINT8 gXhciData[XHCI_DATA_SIZE];
alignas(4096) UINT8 gContextBlock[XHCI_CONTEXT_BLOCK_SIZE];
alignas(4096) UINT8 gRingBlock[XHCI_RING_BASE_OFFSET + 8 * XHCI_SLOT_RING_SIZE];
alignas(4096) UINT8 gDeviceContexts[8 * XHCI_DEV_CONTEXT_SIZE];
alignas(64) UINT8 gScratchTable[32 * 8];
alignas(4096) UINT8 gScratch[32][4096];

UINT64 Pa(CONST VOID* p) { return PointerToPhysical(p); }

CONST HC_DRIVER_TABLE* TableOf(UINT8 Type) {
  switch (Type) {
    case USB_HC_UHCI: return &gUhciDriverTable;
    case USB_HC_OHCI: return &gOhciDriverTable;
    case USB_HC_EHCI: return &gEhciDriverTable;
    default: return &gXhciDriverTable;
  }
}
CONST CHAR8* NameOf(UINT8 Type) {
  switch (Type) {
    case USB_HC_UHCI: return "uhci";
    case USB_HC_OHCI: return "ohci";
    case USB_HC_EHCI: return "ehci";
    default: return "xhci";
  }
}

UINT64 Call(UINTN Op, UINT64 A1 = 0, UINT64 A2 = 0, UINT64 A3 = 0, UINT64 A4 = 0, UINT64 A5 = 0, UINT64 A6 = 0) {
  return TableOf(HcType(gRecord))->Op[Op](gRecord, A1, A2, A3, A4, A5, A6);
}

VOID SetUpXhci(UINT64 Base) {
  const UINT32 caplength = MmioRead8(Base);
  const UINT32 hcs2 = MmioRead32(Base + 8);
  UINT32 scratch = ((hcs2 >> 27) & 0x1F) | (((hcs2 >> 21) & 0x1F) << 5);
  if (scratch > 32) Fail("too many scratchpad buffers");
  UsbPut64(gXhciData, XD_CAP_WINDOW, Base);
  UsbPut64(gXhciData, XD_OP_WINDOW, Base + caplength);
  UsbPut64(gXhciData, XD_CONTEXT_BLOCK, Pa(gContextBlock));
  UsbPut64(gXhciData, XD_RING_BLOCK, Pa(gRingBlock));
  UsbPut64(gXhciData, XD_RING_BASE, Pa(gRingBlock) + XHCI_RING_BASE_OFFSET);
  UsbPut32(gXhciData, XD_SLOTS, 8);
  UsbPut64(gXhciData, XD_DEV_CONTEXTS, Pa(gDeviceContexts));
  if (scratch != 0) {
    for (UINT32 i = 0; i < scratch; ++i) UsbPut64(gScratchTable, i * 8, Pa(gScratch[i]));
    UsbPut64(gXhciData, XD_SCRATCH_TABLE, Pa(gScratchTable));
    UsbPut32(gXhciData, XD_SCRATCH_COUNT, scratch);
  }
  UsbPut64(gRecord, HC_FRAME_LIST, Pa(gXhciData));
}

}  // namespace

// What the drivers need from the runtime around them.
UINT8* UsbGlobalArea(VOID) { return gGlobal; }
BOOLEAN UsbIsListedController(CONST UINT8* Hc) { return Hc == gRecord; }
VOID UsbRunCallback(UINT8, UINT8*, UINT8*, UINT8*, UINT32) {}
UINTN UsbEnumerateDevice(UINT8*, UINT8, UINT8, UINT8) { return 0; }
VOID UsbRemoveDevice(UINT8*, UINT8, UINT8) {}
BOOLEAN UsbIsDeviceRecord(UINT64) { return FALSE; }
VOID UsbRepeatTimerTick(UINT8*) {}

extern "C" VOID PeerMain(VOID) {
  SerialInit();
  Puts("PEER start\n");

  // Chipset: the PM timer (ICH9 LPC, PMBASE at 0x40) and the PCI Express
  // configuration window (MCH PCIEXBAR at 0x60).
  const UINT32 pmbase = PciRead32(0x1F << 3, 0x40) & 0xFF80u;
  if (pmbase == 0) Fail("no ACPI PM base");
  gUsbPmTimerPort = static_cast<UINT16>(pmbase + 8);
  const UINT64 pciexbar = PciRead32(0, 0x60) | static_cast<UINT64>(PciRead32(0, 0x64)) << 32;
  if ((pciexbar & 1) == 0) Fail("no PCI Express configuration window");
  UsbPut64(gGlobal, GA_ECAM_BASE, pciexbar & 0xFFFFFFF0000000ull);

  // The first USB host controller on bus 0.
  UINT32 bdf = 0xFFFFFFFF;
  UINT8 type = 0;
  for (UINT32 dev = 0; dev < 32 && bdf == 0xFFFFFFFF; ++dev) {
    for (UINT32 fn = 0; fn < 8; ++fn) {
      const UINT32 id = PciRead32(dev << 3 | fn, 0);
      if (id == 0xFFFFFFFF || id == 0) continue;
      const UINT32 cls = PciRead32(dev << 3 | fn, 8) >> 8;
      if ((cls >> 8) == 0x0C03 && (cls & 0xFF) <= 0x30) {
        bdf = dev << 3 | fn;
        type = static_cast<UINT8>(USB_HC_UHCI + (cls & 0xFF));
        break;
      }
    }
  }
  if (bdf == 0xFFFFFFFF) Fail("no USB host controller");
  Puts("PEER controller ");
  Puts(NameOf(type));
  Puts(" at 00:");
  PutHex(bdf >> 3, 2);
  Put('.');
  PutHex(bdf & 7, 1);
  Put('\n');
  PciWrite32(bdf, 0x04, (PciRead32(bdf, 0x04) & 0xFFFF0000u) | 0x0007);  // I/O, memory, bus master

  UsbPut8(gRecord, HC_TYPE, type);
  UsbPut8(gRecord, HC_INDEX, 1);
  UsbPut16(gRecord, HC_PCI_LOCATION, static_cast<UINT16>(bdf));
  UsbPut32(gRecord, HC_STATE, HC_STATE_STARTED | HC_STATE_OWNED);
  UsbPut32(gRecord, HC_OPTIONS, HC_OPT_NO_SMI_ROUTING);
  UsbPut64(gRecord, HC_TRANSFER_AREA, Pa(gTransfer));
  UsbPut64(gRecord, HC_FRAME_LIST, Pa(gFrameList));
  static CONST UINT8 kPathHead[] = {2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0, 1, 1, 6, 0};
  CopyMem(gRecord + HC_DEVICE_PATH, kPathHead, sizeof kPathHead);
  gRecord[HC_DEVICE_PATH + 16] = static_cast<UINT8>(bdf & 7);
  gRecord[HC_DEVICE_PATH + 17] = static_cast<UINT8>(bdf >> 3);
  static CONST UINT8 kEnd[] = {0x7F, 0xFF, 4, 0};
  CopyMem(gRecord + HC_DEVICE_PATH + 18, kEnd, sizeof kEnd);
  if (type == USB_HC_XHCI) {
    const UINT32 bar0 = PciRead32(bdf, 0x10);
    UINT64 base = bar0 & ~0xFu;
    if (((bar0 >> 1) & 3) == 2) base |= static_cast<UINT64>(PciRead32(bdf, 0x14)) << 32;
    if (base >= 0x100000000ull) Fail("register window above 4 GiB");
    // The firmware that booted us used the controller: hand it over reset,
    // as the boot-time driver does (halt, HCRST, wait for it and for CNR).
    const UINT64 op = base + MmioRead8(base);
    MmioWrite32(op, MmioRead32(op) & ~1u);
    for (UINT32 i = 0; i < 1000 && (MmioRead32(op + 4) & 1) == 0; ++i) UsbDelayUs(100);
    MmioWrite32(op, 2);
    for (UINT32 i = 0; i < 1000 && ((MmioRead32(op) & 2) || (MmioRead32(op + 4) & 0x800)); ++i) UsbDelayUs(100);
    SetUpXhci(base);
  }

  if (Call(HcOpStart) != HC_OK) Fail("controller did not start");

  // Wait (up to 200 ms of the slowed clock, 6.4 s on the host) for a device on a root port.
  UINT32 port = 0;
  UINT64 status = 0;
  for (UINT32 round = 0; round < 20 && port == 0; ++round) {
    for (UINT32 p = 1; p <= 15; ++p) {
      const UINT64 s = Call(HcOpPortStatus, p, 0);
      if (s == HC_FAIL) break;
      if (s & PS_CONNECTED) {
        port = p;
        status = s;
        break;
      }
    }
    if (port == 0) UsbDelayMs(10);
  }
  if (port == 0) Fail("no connect seen");
  const BOOLEAN wasEnabled = (status & PS_ENABLED) != 0;
  if (!(type == USB_HC_XHCI && wasEnabled)) {
    const UINT64 r = type == USB_HC_UHCI ? Call(HcOpPortExtra, port) : Call(HcOpResetPort, port);
    if (r != HC_OK) Fail("port reset failed");
  }
  status = Call(HcOpPortStatus, port, 1);
  Puts("PEER port ");
  PutHex(port, 1);
  Puts(" status ");
  PutHex(status, 4);
  Put('\n');
  if ((status & PS_ENABLED) == 0) Fail("port not enabled after reset");

  gDevice[DR_SPEED] = static_cast<UINT8>(PS_SPEED_OF(status));
  gDevice[DR_MAX_PACKET0] = 8;
  if (type == USB_HC_XHCI && Call(HcOpEnableSlot, Pa(gDevice), port, 0) != HC_OK) Fail("enable slot failed");
  const UINT64 r = Call(HcOpControlTransfer, Pa(gDevice), 0x0680, 0, 0x0100, Pa(gBuffer), 18);
  if (HC_XFER_STATUS(r) != HC_OK) Fail("control transfer failed");
  Puts("PEER descriptor");
  for (UINT32 i = 0; i < HC_XFER_LENGTH(r); ++i) {
    Put(' ');
    PutHex(gBuffer[i], 2);
  }
  Put('\n');
  Exit(0);
}
