// libFuzzer target: the host controller drivers with arbitrary controller
// data. The first byte picks a driver path (transfers of each type, xHCI
// endpoint configuration from a configuration descriptor, xHCI event
// processing, device-path text, and from 0xF0 on the periodic work of a
// type: a polled endpoint and the repeat timer serviced from interrupt
// processing); the rest is split into the operation's
// own input (descriptor, device path) and a stream that answers every
// register read and, at each read, overwrites four bytes of the
// controller's schedule or event structures (TD/qTD status words, ED
// heads, event TRBs) as a misbehaving controller could. Every driver area
// sits in its own window of low memory with poisoned gaps between them, so
// a read or write outside an area trips AddressSanitizer.
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "firmware/runtime/Hardware.h"
#include "firmware/runtime/base/BaseMemory.h"
#include "firmware/usb_runtime/hc/UsbHc.h"

namespace {

constexpr uint64_t kBase = 0x40000000;  // DMA addresses of the 32-bit controllers must fit
constexpr uint64_t kSize = 0x00400000;
constexpr uint64_t kMmio = 0xF0000000;  // register window: answered by the stream, never dereferenced

struct Area {
  uint64_t offset, size;
};
// Areas with a poisoned page before each.
constexpr Area kGlobal{0x001000, 4096}, kRecord{0x003000, HC_RECORD_SIZE}, kDevice{0x005000, DEVICE_RECORD_SIZE},
    kFrames{0x007000, 4096}, kTransfer{0x009000, HC_TRANSFER_AREA_SIZE}, kXhciData{0x02A000, XHCI_DATA_SIZE},
    kContext{0x02C000, XHCI_CONTEXT_BLOCK_SIZE}, kRings{0x034000, XHCI_RING_BASE_OFFSET + 8 * XHCI_SLOT_RING_SIZE},
    kDevContexts{0x038000, 8 * XHCI_DEV_CONTEXT_SIZE}, kBuffer{0x03E000, 0x10000}, kInput{0x050000, 0x1000};

uint8_t* g_memory = nullptr;
const uint8_t* g_stream = nullptr;
size_t g_left = 0;
Area g_scribble = kTransfer;
uint32_t g_pm_timer = 0;

uint8_t* At(const Area& a) { return g_memory + a.offset; }
uint64_t PaOf(const Area& a) { return kBase + a.offset; }

uint32_t Take32() {
  uint32_t v = 0;
  const size_t n = g_left < 4 ? g_left : 4;
  std::memcpy(&v, g_stream, n);
  g_stream += n;
  g_left -= n;
  return v;
}

// A register read: the next stream word, after the controller "wrote" one
// word into the structure area the case works on.
uint32_t RegisterRead() {
  if (g_left >= 6) {
    uint16_t offset;
    std::memcpy(&offset, g_stream, 2);
    g_stream += 2;
    g_left -= 2;
    const uint32_t value = Take32();
    const uint64_t at = (offset * 4ull) % (g_scribble.size - 3);
    std::memcpy(At(g_scribble) + at, &value, 4);
  }
  return Take32();
}

}  // namespace

// --- Hardware primitives of the harness ------------------------------------------------------
UINT32 IoRead32(UINT16 Port) {
  if (Port == gUsbPmTimerPort) return g_pm_timer += 4000;
  return RegisterRead();
}
UINT16 IoRead16(UINT16 Port) { return static_cast<UINT16>(IoRead32(Port)); }
UINT8 IoRead8(UINT16 Port) { return static_cast<UINT8>(IoRead32(Port)); }
VOID IoWrite8(UINT16, UINT8) {}
VOID IoWrite16(UINT16, UINT16) {}
VOID IoWrite32(UINT16, UINT32) {}
UINT32 MmioRead32(EFI_PHYSICAL_ADDRESS) { return RegisterRead(); }
UINT8 MmioRead8(EFI_PHYSICAL_ADDRESS A) { return static_cast<UINT8>(MmioRead32(A)); }
UINT16 MmioRead16(EFI_PHYSICAL_ADDRESS A) { return static_cast<UINT16>(MmioRead32(A)); }
UINT64 MmioRead64(EFI_PHYSICAL_ADDRESS A) { return MmioRead32(A) | static_cast<UINT64>(MmioRead32(A)) << 32; }
VOID MmioWrite8(EFI_PHYSICAL_ADDRESS, UINT8) {}
VOID MmioWrite16(EFI_PHYSICAL_ADDRESS, UINT16) {}
VOID MmioWrite32(EFI_PHYSICAL_ADDRESS, UINT32) {}
VOID MmioWrite64(EFI_PHYSICAL_ADDRESS, UINT64) {}
VOID CpuPause(VOID) {}
VOID* PhysicalToPointer(EFI_PHYSICAL_ADDRESS Address) {
  // Every address a driver follows comes from its own records; one outside
  // the harness memory is a fault of the driver.
  if (Address < kBase || Address >= kBase + kSize) std::abort();
  return g_memory + (Address - kBase);
}
EFI_PHYSICAL_ADDRESS PointerToPhysical(CONST VOID* Pointer) {
  return kBase + static_cast<uint64_t>(static_cast<const uint8_t*>(Pointer) - g_memory);
}

// --- What the runtime provides the drivers -------------------------------------------------------
UINT8* UsbGlobalArea(VOID) { return At(kGlobal); }
BOOLEAN UsbIsListedController(CONST UINT8* Hc) { return Hc == At(kRecord); }
VOID UsbRunCallback(UINT8, UINT8*, UINT8*, UINT8*, UINT32) {}
UINTN UsbEnumerateDevice(UINT8*, UINT8, UINT8, UINT8) { return Take32() & 7; }
VOID UsbRemoveDevice(UINT8*, UINT8, UINT8) {}
BOOLEAN UsbIsDeviceRecord(UINT64 DevicePa) { return DevicePa == PaOf(kDevice); }
VOID UsbRepeatTimerTick(UINT8*) {}

namespace {

void Unpoison(const Area& a) { ASAN_UNPOISON_MEMORY_REGION(At(a), a.size); }

void SetUp(uint8_t type) {
  if (g_memory == nullptr) {
    void* p = mmap(reinterpret_cast<void*>(kBase), kSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != reinterpret_cast<void*>(kBase)) std::abort();
    g_memory = static_cast<uint8_t*>(p);
  }
  ASAN_UNPOISON_MEMORY_REGION(g_memory, kSize);
  std::memset(g_memory, 0, 0x060000);
  ASAN_POISON_MEMORY_REGION(g_memory, kSize);
  for (const Area& a : {kGlobal, kRecord, kDevice, kFrames, kTransfer, kXhciData, kContext, kRings, kDevContexts,
                        kBuffer, kInput})
    Unpoison(a);
  uint8_t* hc = At(kRecord);
  UsbPut8(hc, HC_TYPE, type);
  UsbPut32(hc, HC_STATE, HC_STATE_RUNNING | HC_STATE_STARTED | HC_STATE_OWNED);
  UsbPut64(hc, HC_REG_BASE, type == USB_HC_UHCI ? 0xE000 : kMmio);
  UsbPut32(hc, HC_REG_SIZE, type == USB_HC_UHCI ? 0x20 : 0x10000);
  UsbPut64(hc, HC_TRANSFER_AREA, PaOf(kTransfer));
  UsbPut64(hc, HC_FRAME_LIST, type == USB_HC_XHCI ? PaOf(kXhciData) : PaOf(kFrames));
  uint8_t* d = At(kXhciData);
  UsbPut64(d, XD_CONTEXT_BLOCK, PaOf(kContext));
  UsbPut64(d, XD_RING_BLOCK, PaOf(kRings));
  UsbPut64(d, XD_RING_BASE, PaOf(kRings) + XHCI_RING_BASE_OFFSET);
  UsbPut32(d, XD_SLOTS, 8);
  UsbPut64(d, XD_DEV_CONTEXTS, PaOf(kDevContexts));
  UsbPut8(d, XD_CMD_CYCLE, 1);
  UsbPut8(d, XD_EVT_CYCLE, 1);
  uint8_t* dev = At(kDevice);
  dev[DR_ADDRESS] = 1;
  dev[DR_SPEED] = USB_SPEED_HIGH;
  dev[DR_MAX_PACKET0] = 64;
  dev[DR_XHCI_SLOT] = 1;
  // xHCI: endpoint entries of slot 1 (control ring 0, bulk IN 0x81 on ring 1).
  for (uint32_t r = 0; r < 2; ++r) {
    uint8_t* e = At(kRings) + r * 32;
    UsbPut8(e, 2, 1);
    UsbPut8(e, 3, r == 0 ? 0x00 : 0x81);
    UsbPut8(e, 4, r == 0 ? 1 : 3);
    UsbPut8(e, 5, 1);
    UsbPut64(e, 8, PaOf(kRings) + XHCI_RING_BASE_OFFSET + r * 256);
  }
  g_pm_timer = 0;
}

uint64_t Call(uint8_t type, unsigned op, uint64_t a1 = 0, uint64_t a2 = 0, uint64_t a3 = 0, uint64_t a4 = 0,
              uint64_t a5 = 0, uint64_t a6 = 0) {
  const HC_DRIVER_TABLE* t = type == USB_HC_UHCI   ? &gUhciDriverTable
                             : type == USB_HC_OHCI ? &gOhciDriverTable
                             : type == USB_HC_EHCI ? &gEhciDriverTable
                                                   : &gXhciDriverTable;
  return t->Op[op](At(kRecord), a1, a2, a3, a4, a5, a6);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t selector = data[0] >= 0xF0 ? 12 : data[0] % 12;
  static const uint8_t kTypes[4] = {USB_HC_UHCI, USB_HC_OHCI, USB_HC_EHCI, USB_HC_XHCI};
  const uint8_t type = kTypes[(selector / 2) % 4];
  // Bytes 1-2: length of the operation's own input that follows.
  size_t own = (data[1] | data[2] << 8) % 4096;
  if (own > size - 3) own = size - 3;
  const uint8_t* input = data + 3;
  g_stream = input + own;
  g_left = size - 3 - own;
  SetUp(type);
  g_scribble = type == USB_HC_XHCI ? Area{kContext.offset + XHCI_EVT_RING_OFFSET, 16 * 64} : kTransfer;
  std::memcpy(At(kInput), input, own);
  const uint64_t device = PaOf(kDevice), buffer = PaOf(kBuffer);
  const uint32_t length = own % 2048;
  switch (selector) {
    case 0: case 2: case 4: case 6:  // control transfers (IN)
      Call(type, HcOpControlTransfer, device, 0x0680, 0, 0x0100, buffer, length);
      break;
    case 1: case 3: case 5: case 7:  // bulk IN
      Call(type, HcOpBulkTransfer, device, 0x81, buffer, length + 1);
      break;
    case 8:  // xHCI endpoints from a configuration descriptor
      g_scribble = Area{kContext.offset + XHCI_EVT_RING_OFFSET, 16 * 64};
      At(kRecord)[HC_TYPE] = USB_HC_XHCI;
      UsbPut64(At(kRecord), HC_FRAME_LIST, PaOf(kXhciData));
      Call(USB_HC_XHCI, HcOpConfigureEndpoints, device, PaOf(kInput), own);
      break;
    case 9:  // xHCI event processing
      At(kRecord)[HC_TYPE] = USB_HC_XHCI;
      UsbPut64(At(kRecord), HC_FRAME_LIST, PaOf(kXhciData));
      std::memcpy(At(kContext) + XHCI_EVT_RING_OFFSET, input, own);
      Call(USB_HC_XHCI, HcOpProcessInterrupt);
      break;
    case 12: {  // polling and the repeat timer: entries, descriptors and events the controller "wrote"
      const uint8_t t = kTypes[data[0] & 3];
      SetUp(t);
      if (t == USB_HC_XHCI) {
        g_scribble = Area{kContext.offset + XHCI_EVT_RING_OFFSET, 16 * 64};
        std::memcpy(At(kContext) + XHCI_EVT_RING_OFFSET, input, own);
      } else {
        g_scribble = Area{kTransfer.offset + HC_POLL_AREA, HC_TRANSFER_AREA_SIZE - HC_POLL_AREA};
        std::memcpy(At(kTransfer) + HC_POLL_AREA + HC_POLL_SCHEDULE, input, own < 0x800 ? own : 0x800);
      }
      Call(t, HcOpStartPolling, device, t == USB_HC_XHCI ? 0x81 : 0x83, 8, 1);
      Call(t, HcOpStartRepeat);
      for (int i = 0; i < 3; ++i) Call(t, HcOpProcessInterrupt);
      Call(t, HcOpStopPolling, device);
      Call(t, HcOpStopRepeat);
      break;
    }
    case 10: {  // device path text
      CHAR8 text[64];
      std::memcpy(At(kRecord) + HC_DEVICE_PATH, input, own < HC_DEVICE_PATH_MAX ? own : HC_DEVICE_PATH_MAX);
      UsbDevicePathToText(At(kRecord) + HC_DEVICE_PATH, HC_DEVICE_PATH_MAX, text, sizeof text);
      break;
    }
    default:  // root-port connect handling on a controller of the input's choice
      At(kRecord)[HC_TYPE] = kTypes[own % 4];
      UsbPut32(At(kRecord), HC_REG_SIZE, At(kRecord)[HC_TYPE] == USB_HC_UHCI ? 0x20 : 0x10000);
      UsbPut64(At(kRecord), HC_REG_BASE, At(kRecord)[HC_TYPE] == USB_HC_UHCI ? 0xE000 : kMmio);
      UsbPut64(At(kRecord), HC_FRAME_LIST, At(kRecord)[HC_TYPE] == USB_HC_XHCI ? PaOf(kXhciData) : PaOf(kFrames));
      UsbHandlePortChange(At(kRecord), 0, 1 + own % 4, TRUE);
      break;
  }
  return 0;
}
