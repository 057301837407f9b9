// CheckSharedAreas: run at the start of every SMI. Every address the
// boot-time side left in the shared areas is checked before use, and what
// passed is kept in gUsb.View (SMRAM) so later steps never re-read a
// pointer the operating system could have moved in the meantime.
#include "firmware/usb_runtime/UsbRuntime.h"

namespace {

// Validates addresses and counts found in the shared areas and publishes a snapshot of them in
// gUsb.View. CheckSharedAreas works outward: the global and runtime areas first, then the pointers
// stored in them, then each controller record through CheckController and, for xHCI, CheckXhci. A
// range is checked before the memory behind it is read, because the next check relies on those
// bytes. The view is built in a local and copied to gUsb.View after the last check, so a failure
// leaves the published view empty.
BOOLEAN InGlobal(UINT64 Pa, UINT64 GlobalPa, UINT32 Low, UINT32 High) {
  return Pa >= GlobalPa + Low && Pa <= GlobalPa + High;
}

BOOLEAN WindowOk(UINT64 Pa, UINT64 Length) {
  SMM_BUFFER_VALIDATION_PROTOCOL* v = gModule.BufferValidation;
  return v != nullptr && Length != 0 && v->IsAllowedMmio(Pa, Length) == EFI_SUCCESS;
}

// Our own SMRAM copies (after request 0x37) need no outside check.
BOOLEAN SharedOrCopyOk(UINT64 Pa, UINT64 Length) { return gUsb.SmramCopies || UsbRangeOk(Pa, Length); }

BOOLEAN CheckXhci(CONST UINT8* Hc) {
  const UINT64 dataPa = UsbGet64(Hc, HC_FRAME_LIST);
  if (!SharedOrCopyOk(dataPa, XHCI_DATA_SIZE)) return FALSE;
  CONST UINT8* data = static_cast<CONST UINT8*>(PhysicalToPointer(dataPa));
  const UINT64 cap = UsbGet64(data, XD_CAP_WINDOW), op = UsbGet64(data, XD_OP_WINDOW);
  if (cap != 0 && !WindowOk(cap, XD_CAP_WINDOW_SIZE)) return FALSE;
  if (op != 0 && !WindowOk(op, XD_OP_WINDOW_SIZE)) return FALSE;
  if (!UsbRangeOk(UsbGet64(data, XD_CONTEXT_BLOCK), XHCI_CONTEXT_BLOCK_SIZE)) return FALSE;
  const UINT32 slots = UsbGet32(data, XD_SLOTS);
  if (slots == 0 || slots > XHCI_MAX_SLOTS) return FALSE;
  const UINT64 ringBlock = UsbGet64(data, XD_RING_BLOCK);
  // The ring base is stored separately but must agree with the block, so the single range check
  // below covers the endpoint entries and the slot rings together: with 18 slots that is 2368 + 18
  // * 1024 = 20800 bytes.
  if (UsbGet64(data, XD_RING_BASE) != ringBlock + XHCI_RING_BASE_OFFSET) return FALSE;
  if (!UsbRangeOk(ringBlock, XHCI_RING_BASE_OFFSET + static_cast<UINT64>(slots) * XHCI_SLOT_RING_SIZE)) return FALSE;
  if (!UsbRangeOk(UsbGet64(data, XD_DEV_CONTEXTS), static_cast<UINT64>(slots) * XHCI_DEV_CONTEXT_SIZE)) return FALSE;
  const UINT32 scratch = UsbGet32(data, XD_SCRATCH_COUNT);
  if (scratch != 0) {
    // Bounds both the table (256 * 8 = 2048 bytes) and the loop, which checks each listed 4 KiB
    // page in addition to the table itself.
    if (scratch > 256) return FALSE;
    const UINT64 table = UsbGet64(data, XD_SCRATCH_TABLE);
    if (!UsbRangeOk(table, scratch * 8ull)) return FALSE;
    CONST UINT8* entries = static_cast<CONST UINT8*>(PhysicalToPointer(table));
    for (UINT32 i = 0; i < scratch; ++i)
      if (!UsbRangeOk(UsbGet64(entries, i * 8), 4096)) return FALSE;
  }
  return TRUE;
}

BOOLEAN CheckController(CONST UINT8* Hc) {
  const UINT8 type = UsbGet8(Hc, HC_TYPE);
  const UINT64 base = UsbGet64(Hc, HC_REG_BASE);
  const UINT32 size = UsbGet32(Hc, HC_REG_SIZE);
  if (type != USB_HC_UHCI && base != 0 && size != 0 && !WindowOk(base, size)) return FALSE;
  // UHCI registers sit in I/O space, so the window is held to the 64 KiB port range instead of
  // going through the MMIO check: base 0xFFE0 with size 0x20 ends exactly at 0x10000 and passes,
  // size 0x21 fails.
  if (type == USB_HC_UHCI && (base > 0xFFFF || base + size > 0x10000)) return FALSE;
  if (!UsbRangeOk(UsbGet64(Hc, HC_TRANSFER_AREA), HC_TRANSFER_AREA_SIZE)) return FALSE;
  switch (type) {
    case USB_HC_UHCI:
    case USB_HC_EHCI: return UsbRangeOk(UsbGet64(Hc, HC_FRAME_LIST), HC_FRAME_LIST_SIZE);
    case USB_HC_OHCI: return UsbRangeOk(UsbGet64(Hc, HC_FRAME_LIST), HC_HCCA_SIZE);
    case USB_HC_XHCI: return CheckXhci(Hc);
    default: return FALSE;
  }
}

}  // namespace

// Keeps shared pointers from aiming at SMRAM. A null address or a missing validation protocol
// counts as failure.
BOOLEAN UsbRangeOk(UINT64 Pa, UINT64 Length) {
  SMM_BUFFER_VALIDATION_PROTOCOL* v = gModule.BufferValidation;
  return v != nullptr && Pa != 0 && v->IsOutsideSmram(Pa, Length) == EFI_SUCCESS;
}

EFI_STATUS CheckSharedAreas(VOID) {
  USB_VIEW view = {};
  UINT8* ga = gUsb.Global;
  // Clears the old view before anything can fail, so after an error HcCount and DeviceSlots are 0
  // and walks over the controllers or devices find nothing.
  gUsb.View = view;
  if (ga == nullptr || gUsb.RuntimePa == 0) return EFI_ABORTED;
  const UINT64 gaPa = PointerToPhysical(ga);
  if (!SharedOrCopyOk(gaPa, USB_GLOBAL_AREA_SIZE) || !SharedOrCopyOk(gUsb.RuntimePa, USB_RUNTIME_AREA_SIZE))
    return EFI_ACCESS_DENIED;
  // The runtime area stays where the entry routine found it.
  if (UsbGet64(ga, GA_RUNTIME_AREA) != gUsb.RuntimePa) return EFI_ACCESS_DENIED;
  UINT8* ra = static_cast<UINT8*>(PhysicalToPointer(gUsb.RuntimePa));

  // 1. Registered areas: every list entry inside the global area's list room.
  const UINT64 head = gaPa + GA_AREA_LIST;
  UINT64 entry = UsbGet64(ga, GA_AREA_LIST);
  // The list is circular and ends back at its head; a zero link ends it too. The step limit admits
  // 32 entries and breaks a chain that never returns to the head. The range check must precede the
  // read of the next link.
  for (UINT32 steps = 0; entry != 0 && entry != head; ++steps) {
    if (steps >= 32 || !InGlobal(entry, gaPa, GA_AREA_LIST_LOW, GA_AREA_LIST_HIGH)) return EFI_ACCESS_DENIED;
    entry = UsbGet64(PhysicalToPointer(entry), 0);
  }

  // 2. Ring pointers stay inside their rings.
  struct Ring {
    UINT32 field, low, high;
  };
  static CONST Ring kRings[] = {
      {RA_MOUSE_HEAD, GA_MOUSE_RING, GA_MOUSE_RING_END}, {RA_MOUSE_TAIL, GA_MOUSE_RING, GA_MOUSE_RING_END},
      {RA_KEY_HEAD, GA_KEY_RING, GA_KEY_RING_END},       {RA_KEY_TAIL, GA_KEY_RING, GA_KEY_RING_END},
      {RA_PRESSED_END, GA_PRESSED_KEYS_LOW, GA_PRESSED_KEYS_END}};
  // Both bounds are inclusive, so a pointer one past the last byte passes: for the mouse ring,
  // offsets 1684 through 1696.
  for (CONST Ring& r : kRings)
    if (!InGlobal(UsbGet64(ra, r.field), gaPa, r.low, r.high)) return EFI_ACCESS_DENIED;

  // 3. Device table and keyboard list.
  const UINT32 slots = UsbGet8(ga, GA_DEVICE_SLOTS), kbdSlots = UsbGet8(ga, GA_KEYBOARD_SLOTS);
  const UINT64 table = UsbGet64(ra, RA_DEVICE_TABLE);
  if (table != 0 && !UsbRangeOk(table, static_cast<UINT64>(slots) * DEVICE_RECORD_SIZE)) return EFI_ACCESS_DENIED;
  const UINT64 kbdList = UsbGet64(ra, RA_KEYBOARD_LIST);
  if (kbdList != 0) {
    if (!UsbRangeOk(kbdList, kbdSlots * 8ull)) return EFI_ACCESS_DENIED;
    CONST UINT8* list = static_cast<CONST UINT8*>(PhysicalToPointer(kbdList));
    for (UINT32 i = 0; i < kbdSlots; ++i) {
      const UINT64 e = UsbGet64(list, i * 8);
      if (e == 0) continue;
      // An entry must be the start of a record in the table checked above. With 4 slots of 448
      // bytes, offsets 0, 448, 896 and 1344 pass, while 450 and 1792 fail.
      if (table == 0 || e < table || e >= table + static_cast<UINT64>(slots) * DEVICE_RECORD_SIZE ||
          (e - table) % DEVICE_RECORD_SIZE != 0)
        return EFI_ACCESS_DENIED;
    }
  }

  // 4. Controller list and records.
  const UINT32 count = UsbGet16(ra, RA_HC_COUNT);
  // Has to hold before the loop below stores count pointers into view.Hc.
  if (count > USB_MAX_CONTROLLERS) return EFI_ACCESS_DENIED;
  if (count != 0) {
    if (!SharedOrCopyOk(gUsb.HcListPa, count * 8ull)) return EFI_ACCESS_DENIED;
    CONST UINT8* list = static_cast<CONST UINT8*>(PhysicalToPointer(gUsb.HcListPa));
    for (UINT32 i = 0; i < count; ++i) {
      const UINT64 pa = UsbGet64(list, i * 8);
      if (!SharedOrCopyOk(pa, HC_RECORD_SIZE)) return EFI_ACCESS_DENIED;
      UINT8* hc = static_cast<UINT8*>(PhysicalToPointer(pa));
      if (!CheckController(hc)) return EFI_ACCESS_DENIED;
      view.Hc[i] = hc;
    }
  }

  // 5. Pool, bitmap, buffers, descriptor blocks, tables.
  const UINT32 pages = UsbGet32(ga, GA_POOL_PAGES);
  const UINT64 poolBase = UsbGet64(ra, RA_POOL_BASE), bitmap = UsbGet64(ra, RA_POOL_BITMAP);
  // One page holds 4096 / 32 = 128 units, which need 128 bits, or 16 bytes, of bitmap. The page
  // limit caps the pool at 16 MiB.
  if (pages == 0 || pages > 4096 || !UsbRangeOk(poolBase, pages * 4096ull) || !UsbRangeOk(bitmap, pages * 16ull))
    return EFI_ACCESS_DENIED;
  struct Block {
    UINT32 field;
    UINT64 size;
  };
  const Block blocks[] = {{RA_XFER_SMALL, XFER_SMALL_SIZE},
                          {RA_XFER_LARGE, XFER_LARGE_SIZE},
                          {RA_DESC_A, DESC_A_SIZE},
                          {RA_DESC_B, DESC_B_SIZE},
                          {RA_OPTIONAL_A, 4},
                          {RA_OPTIONAL_B, 4},
                          {RA_PORT_POLICY, UsbGet8(ga, GA_PORT_POLICY_COUNT) * 16ull}};
  for (CONST Block& b : blocks) {
    const UINT64 pa = UsbGet64(ra, b.field);
    const BOOLEAN optional = b.field == RA_OPTIONAL_A || b.field == RA_OPTIONAL_B || b.field == RA_PORT_POLICY;
    if (optional && pa == 0) continue;
    // A port policy count of 0 gives size 0; asking for one byte still tests the address itself.
    if (!UsbRangeOk(pa, b.size == 0 ? 1 : b.size)) return EFI_ACCESS_DENIED;
  }
  if (!UsbRangeOk(UsbGet64(ra, RA_REQUEST), USB_REQUEST_SIZE) && UsbGet64(ra, RA_REQUEST) != 0)
    return EFI_ACCESS_DENIED;

  view.Global = ga;
  view.Runtime = ra;
  view.RuntimePa = gUsb.RuntimePa;
  view.HcCount = count;
  view.DeviceTable = table != 0 ? static_cast<UINT8*>(PhysicalToPointer(table)) : nullptr;
  view.DeviceSlots = table != 0 ? slots : 0;
  view.PoolBasePa = poolBase;
  view.PoolBitmap = static_cast<UINT8*>(PhysicalToPointer(bitmap));
  view.PoolUnits = pages * (4096 / 32);
  gUsb.View = view;
  return EFI_SUCCESS;
}

// EFI_ABORTED means the areas are not set up yet and changes nothing; other errors set both flags.
// They are not cleared here, so a later successful check does not re-enable the runtime.
EFI_STATUS UsbCheckOrDisable(VOID) {
  const EFI_STATUS status = CheckSharedAreas();
  if (EFI_ERROR(status) && status != EFI_ABORTED) {
    gUsb.Failed = TRUE;
    gUsb.Disabled = TRUE;
  }
  return status;
}
