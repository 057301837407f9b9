// Helpers every host controller driver uses: the register window, PCI
// configuration space, PM-timer delays, polled waits, beeps, the driver
// tables and the root-port connect handling.
#include "firmware/runtime/base/BaseMemory.h"
#include "firmware/usb_runtime/hc/UsbHc.h"

// I/O port of the PM timer, read by UsbDelayUs at every step. It is a variable, so a new value
// takes effect from the next read.
UINT16 gUsbPmTimerPort = 0x808;

// --- Delays ----------------------------------------------------------------------------
// The PM timer is 24 bits wide on this chipset; differences are taken modulo 2^24.
VOID UsbDelayUs(UINT32 Microseconds) {
  // The timer runs at about 3.58 ticks per microsecond, built here from whole-number parts: 100 us
  // gives 300 + 50 + 8 = 358 ticks. The 64-bit n keeps 3 * n from overflowing for long delays.
  const UINT64 n = Microseconds;
  UINT64 ticks = 3 * n + n / 2 + 2 * n / 25;
  UINT32 last = IoRead32(gUsbPmTimerPort) & 0xFFFFFFu;
  while (ticks > 0) {
    CpuPause();
    const UINT32 now = IoRead32(gUsbPmTimerPort) & 0xFFFFFFu;
    // Adding up short steps lets a delay outlast one turn of the counter, about 4.7 seconds,
    // provided the port is read at least once per turn. The mask handles the wrap: from 0xFFFFF0
    // to 0x000010 gives 0x20 ticks.
    const UINT32 passed = (now - last) & 0xFFFFFFu;
    last = now;
    // The last step usually overshoots, and the unsigned count would wrap to a huge wait without
    // the clamp to 0.
    ticks = passed >= ticks ? 0 : ticks - passed;
  }
}

// --- Records and windows -------------------------------------------------------------------
BOOLEAN HcUsable(CONST UINT8* Hc) {
  // A null or unlisted pointer is turned away before HcState reads anything through it.
  if (Hc == nullptr || !UsbIsListedController(Hc)) return FALSE;
  const UINT32 need = HC_STATE_STARTED | HC_STATE_OWNED;
  return (HcState(Hc) & need) == need;
}

namespace {

// The sum is taken in 64 bits so that an offset near 4 GiB cannot wrap round to a small one and
// pass. A window size of 0 refuses every access, so a driver must set the size before it touches a
// register.
BOOLEAN InWindow(CONST UINT8* Hc, UINT32 Offset, UINT32 Width) {
  const UINT64 size = HcRegSize(Hc);
  return static_cast<UINT64>(Offset) + Width <= size;
}

// UHCI registers sit in I/O port space; the other types are reached through memory.
BOOLEAN IsPortWindow(CONST UINT8* Hc) { return HcType(Hc) == USB_HC_UHCI; }

// Each PCI function has 4 KiB of configuration space, so the location (bus, device, function) is
// shifted by 12: location 0x00EA lands at base + 0xEA000. Masking the offset keeps an access
// inside that function's own page.
UINT64 EcamAddress(CONST UINT8* Hc, UINT32 Offset) {
  const UINT16 location = UsbGet16(Hc, HC_PCI_LOCATION);
  const UINT64 base = UsbGet64(UsbGlobalArea(), GA_ECAM_BASE);
  return base + (static_cast<UINT64>(location) << 12) + (Offset & 0xFFFu);
}

}  // namespace

// An offset outside the window reads as 0, which a caller cannot tell from a register that holds
// 0.
UINT32 HcRead32(CONST UINT8* Hc, UINT32 Offset) {
  if (!InWindow(Hc, Offset, 4)) return 0;
  if (IsPortWindow(Hc)) return IoRead32(static_cast<UINT16>(HcRegBase(Hc) + Offset));
  return MmioRead32(HcRegBase(Hc) + Offset);
}

// A write outside the window is dropped silently; nothing tells the caller.
VOID HcWrite32(CONST UINT8* Hc, UINT32 Offset, UINT32 Value) {
  if (!InWindow(Hc, Offset, 4)) return;
  if (IsPortWindow(Hc))
    IoWrite32(static_cast<UINT16>(HcRegBase(Hc) + Offset), Value);
  else
    MmioWrite32(HcRegBase(Hc) + Offset, Value);
}

UINT16 HcRead16(CONST UINT8* Hc, UINT32 Offset) {
  if (!InWindow(Hc, Offset, 2)) return 0;
  if (IsPortWindow(Hc)) return IoRead16(static_cast<UINT16>(HcRegBase(Hc) + Offset));
  return MmioRead16(HcRegBase(Hc) + Offset);
}

VOID HcWrite16(CONST UINT8* Hc, UINT32 Offset, UINT16 Value) {
  if (!InWindow(Hc, Offset, 2)) return;
  if (IsPortWindow(Hc))
    IoWrite16(static_cast<UINT16>(HcRegBase(Hc) + Offset), Value);
  else
    MmioWrite16(HcRegBase(Hc) + Offset, Value);
}

UINT8 HcRead8(CONST UINT8* Hc, UINT32 Offset) {
  if (!InWindow(Hc, Offset, 1)) return 0;
  if (IsPortWindow(Hc)) return IoRead8(static_cast<UINT16>(HcRegBase(Hc) + Offset));
  return MmioRead8(HcRegBase(Hc) + Offset);
}

// The configuration accessors round the offset down to the access width, so a 32-bit read at 0x0A
// returns the dword at 0x08. They check neither the record nor the register window: the caller
// must pass a valid controller record.
UINT32 HcPciRead32(CONST UINT8* Hc, UINT32 Offset) { return MmioRead32(EcamAddress(Hc, Offset & ~3u)); }
VOID HcPciWrite32(CONST UINT8* Hc, UINT32 Offset, UINT32 Value) { MmioWrite32(EcamAddress(Hc, Offset & ~3u), Value); }
UINT16 HcPciRead16(CONST UINT8* Hc, UINT32 Offset) { return MmioRead16(EcamAddress(Hc, Offset & ~1u)); }
VOID HcPciWrite16(CONST UINT8* Hc, UINT32 Offset, UINT16 Value) { MmioWrite16(EcamAddress(Hc, Offset & ~1u), Value); }
UINT8 HcPciRead8(CONST UINT8* Hc, UINT32 Offset) { return MmioRead8(EcamAddress(Hc, Offset)); }

// Tests before each delay and once more after the last, so Count delays give Count + 1 reads and a
// Count of 0 is a single test without waiting. Want must lie within Mask, or the comparison can
// never succeed.
BOOLEAN HcWait32(CONST UINT8* Hc, UINT32 Offset, UINT32 Mask, UINT32 Want, UINT32 Count, UINT32 DelayUs) {
  for (UINT32 i = 0; i < Count; ++i) {
    if ((HcRead32(Hc, Offset) & Mask) == Want) return TRUE;
    UsbDelayUs(DelayUs);
  }
  return (HcRead32(Hc, Offset) & Mask) == Want;
}

BOOLEAN HcWait16(CONST UINT8* Hc, UINT32 Offset, UINT16 Mask, UINT16 Want, UINT32 Count, UINT32 DelayUs) {
  for (UINT32 i = 0; i < Count; ++i) {
    if ((HcRead16(Hc, Offset) & Mask) == Want) return TRUE;
    UsbDelayUs(DelayUs);
  }
  return (HcRead16(Hc, Offset) & Mask) == Want;
}

HC_POLL_RESULT HcPollTransfer(UINT8* Hc, UINT32 StatusOffset, UINT32 Width, UINT32 ErrorMask, HC_POLL_CHECK Check,
                              VOID* Context, UINT32 Count, UINT32 DelayUs) {
  // The loop runs Count + 1 rounds but delays only between them, so work that finishes during the
  // last delay is still seen.
  for (UINT32 round = 0; round <= Count; ++round) {
    const UINT32 status = Width == 2 ? HcRead16(Hc, StatusOffset) : HcRead32(Hc, StatusOffset);
    // The controller's own error bits are looked at before Check, so an error wins even if the
    // transfer also looks finished.
    if (status & ErrorMask) return HcPollFailed;
    const HC_POLL_RESULT r = Check(Hc, Context);
    if (r != HcPollPending) return r;
    if (round < Count) UsbDelayUs(DelayUs);
  }
  return HcPollTimedOut;
}

UINT16 HcMapPortBits(UINT32 Value, CONST HC_PORT_BIT* Map, UINTN Count) {
  // PS_VALID is set even when no register bit maps, which lets UsbHandlePortChange tell an idle
  // port from one without a usable status.
  UINT16 status = PS_VALID;
  for (UINTN i = 0; i < Count; ++i)
    if (Value & Map[i].Register) status = static_cast<UINT16>(status | Map[i].Status);
  return status;
}

// --- Global area ------------------------------------------------------------------------------
UINT32 UsbGlobalState(VOID) { return UsbGet32(UsbGlobalArea(), GA_STATE); }
// Bits are only added to the stored state here, never cleared.
VOID UsbSetGlobalState(UINT32 Bits) { UsbPut32(UsbGlobalArea(), GA_STATE, UsbGlobalState() | Bits); }
UINT32 UsbGlobalConfig(VOID) { return UsbGet32(UsbGlobalArea(), GA_CONFIG); }

// --- Beeps -------------------------------------------------------------------------------------
VOID UsbBeep(UINT8 Divisor, UINT32 Duration) {
  // Both the configuration and the current state must allow beeps.
  if ((UsbGlobalConfig() & USB_CFG_BEEP) == 0 || (UsbGlobalState() & USB_STATE_BEEP_ENABLE) == 0) return;
  IoWrite8(0x43, 0xB6);  // channel 2, low/high byte, mode 3
  // The same byte is sent as the low and the high half of the count, so a Divisor of 4 loads
  // 0x0404 = 1028, about 1160 Hz from the 1.193 MHz timer clock.
  IoWrite8(0x42, Divisor);
  IoWrite8(0x42, Divisor);
  const UINT8 gate = IoRead8(0x61);
  // Bits 0 and 1 gate channel 2 and connect it to the speaker. The old value is written back after
  // the delay, which blocks the caller for Duration * 15 microseconds.
  IoWrite8(0x61, gate | 0x03);
  UsbDelayUs(Duration * 15u);
  IoWrite8(0x61, gate);
}

// --- Tables --------------------------------------------------------------------------------------
UINT64 HcFailingOperation(UINT8*, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) { return HC_FAIL; }

// A null result also serves as the test for an unknown type, so callers must check it before use.
CONST HC_DRIVER_TABLE* HcBuiltInTable(UINT8 Type) {
  switch (Type) {
    case USB_HC_UHCI: return &gUhciDriverTable;
    case USB_HC_OHCI: return &gOhciDriverTable;
    case USB_HC_EHCI: return &gEhciDriverTable;
    case USB_HC_XHCI: return &gXhciDriverTable;
    default: return nullptr;
  }
}

VOID HcFillDriverTable(HC_DRIVER_TABLE* Table, UINT8 Type, BOOLEAN Enabled) {
  CONST HC_DRIVER_TABLE* source = HcBuiltInTable(Type);
  Table->Type = Type;
  for (UINTN k = 0; k < HC_OPERATION_COUNT; ++k) {
    // A disabled or unknown type and an operation the driver leaves out all end up as the failing
    // stub, so every slot of the filled table can be called without a null check.
    HC_OPERATION op = (Enabled && source != nullptr) ? source->Op[k] : nullptr;
    Table->Op[k] = op != nullptr ? op : HcFailingOperation;
  }
}

// --- Copies and setup packets ---------------------------------------------------------------------
VOID UsbCopyFromPhysical(VOID* Dest, UINT64 SourcePa, UINT32 Length) {
  // With nothing to copy the address is not even converted, so a transfer without data may pass a
  // buffer address of 0.
  if (Length != 0) CopyMem(Dest, PhysicalToPointer(SourcePa), Length);
}
VOID UsbCopyToPhysical(UINT64 DestPa, CONST VOID* Source, UINT32 Length) {
  if (Length != 0) CopyMem(PhysicalToPointer(DestPa), Source, Length);
}

UINT64 UsbTransferDone(BOOLEAN In, UINT64 BufferPa, CONST VOID* Data, INT64 Moved, UINT64 Asked) {
  // A negative count marks a failed transfer, and more bytes than asked for cannot be right; both
  // report failure with 0 bytes and leave the caller's buffer untouched.
  if (Moved < 0 || static_cast<UINT64>(Moved) > Asked) return HC_XFER_RESULT(HC_FAIL, 0);
  // Only IN data goes back to the caller, and only the bytes that arrived: after a short packet
  // the rest of the buffer keeps its old contents.
  if (In) UsbCopyToPhysical(BufferPa, Data, static_cast<UINT32>(Moved));
  return HC_XFER_RESULT(HC_OK, Moved);
}

// The low byte of Request is bmRequestType and the high byte bRequest, so GET_DESCRIPTOR from a
// device is 0x0680 and is sent as 80 06.
VOID UsbBuildSetup(UINT8* Setup, UINT16 Request, UINT16 Value, UINT16 Index, UINT16 Length) {
  UsbPut16(Setup, 0, Request);  // bmRequestType, bRequest
  UsbPut16(Setup, 2, Value);
  UsbPut16(Setup, 4, Index);
  UsbPut16(Setup, 6, Length);
}

// --- Device path text ------------------------------------------------------------------------------
namespace {

struct TextOut {
  CHAR8* text;
  // used leaves out the terminator. size must not be 0, because Put writes at size - 1 when the
  // text is full.
  UINTN size, used;
  VOID Put(CHAR8 c) {
    // One place is kept for the terminator; characters that do not fit are dropped and the text
    // stays terminated.
    if (used + 1 < size) text[used++] = c;
    text[used < size ? used : size - 1] = 0;
  }
  VOID Puts(CONST CHAR8* s) {
    while (*s) Put(*s++);
  }
  VOID Hex(UINT32 v) {
    Puts("0x");
    CHAR8 digits[8];
    UINTN n = 0;
    // Digits come out lowest first and are printed in reverse. The body runs at least once, so 0
    // prints as 0x0, and there are no leading zeros: 12 prints as 0xC, the form kLeftAlonePath
    // uses.
    do {
      const UINT32 d = v & 0xF;
      digits[n++] = static_cast<CHAR8>(d < 10 ? '0' + d : 'A' + d - 10);
      v >>= 4;
    } while (v != 0 && n < 8);
    while (n > 0) Put(digits[--n]);
  }
};

}  // namespace

VOID UsbDevicePathToText(CONST UINT8* Path, UINTN PathMax, CHAR8* Text, UINTN Size) {
  if (Size == 0) return;
  TextOut out{Text, Size, 0};
  Text[0] = 0;
  UINTN at = 0;
  BOOLEAN first = TRUE;
  // A node starts with a 4-byte header: type, subtype and a 16-bit length that counts the header
  // too.
  while (at + 4 <= PathMax) {
    const UINT8 type = Path[at], subtype = Path[at + 1];
    const UINT16 length = UsbGet16(Path, at + 2);
    if (type == 0x7F && subtype == 0xFF) return;
    // A length below 4 could stop the walk from advancing, and one past PathMax would read beyond
    // the path. Either ends the walk and keeps the text so far.
    if (length < 4 || at + length > PathMax) break;
    if (!first) out.Put('/');
    first = FALSE;
    if (type == 2 && subtype == 1 && length >= 12) {
      const UINT32 hid = UsbGet32(Path, at + 4), uid = UsbGet32(Path, at + 8);
      // These are the EISA forms of PNP0A03 (PCI root) and PNP0A08 (PCI Express root).
      if (hid == 0x0A0341D0u || hid == 0x0A0841D0u) {
        out.Puts(hid == 0x0A0341D0u ? "PciRoot(" : "PcieRoot(");
        out.Hex(uid);
        out.Put(')');
      } else {
        out.Puts("Acpi(?)");
      }
    } else if (type == 1 && subtype == 1 && length >= 6) {
      out.Puts("Pci(");
      out.Hex(Path[at + 5]);  // device
      out.Put(',');
      out.Hex(Path[at + 4]);  // function
      out.Put(')');
    } else {
      out.Put('?');
    }
    at += length;
  }
}

// --- Root-port connect handling -----------------------------------------------------------------------
namespace {

// Compared with the output of UsbDevicePathToText, so it must keep that exact spelling: upper-case
// digits, no leading zeros, device before function.
CONST CHAR8 kLeftAlonePath[] = "PciRoot(0x0)/Pci(0x2,0x1)/Pci(0x0,0x0)/Pci(0xC,0x0)/Pci(0x0,0x0)";
constexpr UINT8 kLeftAlonePort = 11;
constexpr UINTN kConnectAttempts = 6;

BOOLEAN SameText(CONST CHAR8* a, CONST CHAR8* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// Calls the built-in table directly, where an operation may be null, so it makes its own check and
// answers HC_FAIL.
UINT64 PortOp(UINT8* Hc, UINTN Op, UINT64 A1, UINT64 A2 = 0) {
  CONST HC_DRIVER_TABLE* table = HcBuiltInTable(HcType(Hc));
  if (table == nullptr || table->Op[Op] == nullptr) return HC_FAIL;
  return table->Op[Op](Hc, A1, A2, 0, 0, 0, 0);
}

// Port policy table: 16-byte entries at RA_PORT_POLICY, count at GA_PORT_POLICY_COUNT.
//   0  16-bit controller PCI location
//   2  16-bit port path: up to four 4-bit port numbers, root port in bits 0-3
//   4  match kind: 0 this port only, 1 this port and every port below it
//   5  device class filter: 0 blocks every device (others are left to class binding)
//   6..15 reserved
BOOLEAN PortBlocked(CONST UINT8* Hc, UINT8 Hub, UINT8 Port) {
  UINT8* ga = UsbGlobalArea();
  const UINT64 runtime = UsbGet64(ga, GA_RUNTIME_AREA);
  if (runtime == 0) return FALSE;
  const UINT64 table = UsbGet64(PhysicalToPointer(runtime), RA_PORT_POLICY);
  const UINT8 count = UsbGet8(ga, GA_PORT_POLICY_COUNT);
  if (table == 0) return FALSE;
  // Root port 3 gives path 0x3; port 2 of the hub on root port 3 gives 0x23.
  const UINT16 path = static_cast<UINT16>(Hub == 0 ? (Port & 0xF) : ((Hub & 0xF) | ((Port & 0xF) << 4)));
  for (UINT8 i = 0; i < count; ++i) {
    CONST UINT8* entry = static_cast<CONST UINT8*>(PhysicalToPointer(table + i * PORT_POLICY_ENTRY_SIZE));
    if (UsbGet16(entry, 0) != UsbGet16(Hc, HC_PCI_LOCATION)) continue;
    const UINT16 want = UsbGet16(entry, 2);
    const UINT8 kind = UsbGet8(entry, 4);
    BOOLEAN match = want == path;
    if (!match && kind == 1) {
      // Prefix match on whole nibbles.
      UINT16 mask = 0;
      // The mask grows by one nibble for each nibble of want. For want 0x3 it is 0xF, so path 0x23
      // matches as lying below root port 3. A want of 0 would give an empty mask that matches
      // everything, hence the test on the next line.
      for (UINT16 w = want; w != 0; w >>= 4) mask = static_cast<UINT16>((mask << 4) | 0xF);
      match = want != 0 && (path & mask) == want;
    }
    // An entry with another class filter does not end the search; a later entry can still block
    // the port.
    if (match && UsbGet8(entry, 5) == 0) return TRUE;
  }
  return FALSE;
}

}  // namespace

UINT64 HcEnumerateRootPorts(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc)) return HC_FAIL;
  // The walk ends at the first port whose status call fails. This probe passes 0 so that the
  // change bits survive for UsbHandlePortChange, which skips ports without a connect change on a
  // first attempt.
  for (UINT8 p = 1; p <= 15 && PortOp(Hc, HcOpPortStatus, p, 0) != HC_FAIL; ++p) UsbHandlePortChange(Hc, 0, p, TRUE);
  return HC_OK;
}

UINT64 HcCheckOnlyOperation(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  return HcUsable(Hc) ? HC_OK : HC_FAIL;
}

UINT8 UsbHandlePortChange(UINT8* Hc, UINT8 Hub, UINT8 Port, BOOLEAN FirstAttempt) {
  if (Hub != 0) return HC_FAIL;  // hub ports come with the hub class driver
  // The 1 clears the port's change bits, but the returned status still holds them as they were,
  // and the tests below rely on that.
  UINT16 status = static_cast<UINT16>(PortOp(Hc, HcOpPortStatus, Port, 1));
  if (status == 0xFF || (status & (PS_OVER_CURRENT | PS_OVER_CURRENT_CHANGE)) != 0) return HC_FAIL;
  if ((status & PS_VALID) == 0) return HC_OK;

  CHAR8 text[160];
  UsbDevicePathToText(Hc + HC_DEVICE_PATH, HC_DEVICE_PATH_MAX, text, sizeof text);
  if (Port == kLeftAlonePort && SameText(text, kLeftAlonePath)) return HC_OK;
  if (PortBlocked(Hc, Hub, Port)) return HC_OK;
  // On a first attempt a port whose connection did not change is left as it is, so a device
  // already in use is not reset.
  if (FirstAttempt && (status & PS_CONNECT_CHANGE) == 0) return HC_OK;

  if ((status & PS_CONNECTED) == 0) {
    UsbRemoveDevice(Hc, Hub, Port);
    UsbBeep(USB_BEEP_SHORT_DIVISOR, USB_BEEP_SHORT_DURATION);
    return HC_OK;
  }
  // Tested after the disconnect case, so removals are still handled while new connections are
  // refused.
  if (UsbGet8(UsbGlobalArea(), GA_NO_CONNECT) != 0) {
    PortOp(Hc, HcOpDisablePort, Port);
    return HC_OK;
  }
  for (UINTN attempt = 0; attempt < kConnectAttempts; ++attempt) {
    // Only the first try may keep a port that is already enabled; every retry resets it.
    const BOOLEAN skipReset = attempt == 0 && (status & PS_ENABLED) != 0 &&
                              (UsbGlobalConfig() & USB_CFG_ALWAYS_RESET_PORT) == 0;
    if (!skipReset) {
      if (HcType(Hc) == USB_HC_UHCI) {
        PortOp(Hc, HcOpPortExtra, Port);  // UHCI resets and enables through its port routine
      } else {
        PortOp(Hc, HcOpResetPort, Port);
      }
      // The status is read again because the reset can change the enable and speed bits, and the
      // device may have been unplugged meanwhile.
      status = static_cast<UINT16>(PortOp(Hc, HcOpPortStatus, Port, 1));
      if (status == 0xFF || (status & PS_CONNECTED) == 0) {
        PortOp(Hc, HcOpDisablePort, Port);
        return HC_FAIL;
      }
    }
    const UINTN result = UsbEnumerateDevice(Hc, Hub, Port, static_cast<UINT8>(PS_SPEED_OF(status)));
    // These results are worth another try after a pause. From the second try on, the port is also
    // disabled before its next reset.
    if (result == 2 || result == 3 || result == 4) {
      UsbDelayMs(100);
      if (attempt >= 1) PortOp(Hc, HcOpDisablePort, Port);
      continue;
    }
    if (result == 0) return HC_FAIL;
    if (result == 1 || result == 5) {
      UsbBeep(USB_BEEP_LONG_DIVISOR, USB_BEEP_LONG_DURATION);
      return HC_FAIL;
    }
    return HC_OK;
  }
  // All tries are used up, so the port is left disabled.
  PortOp(Hc, HcOpDisablePort, Port);
  return HC_FAIL;
}
