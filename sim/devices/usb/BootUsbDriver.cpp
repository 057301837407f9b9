/*
 * Builds, in simulated boot-services memory, the structures a runtime USB driver inherits from the
 * boot phase, and publishes them as SMM protocols. The constructor works in a fixed order: shared
 * areas, then one record for each controller, then the protocols, so that whoever locates them
 * finds filled structures. After that, Request and DriverCall exercise the runtime side by placing
 * a packet in memory and raising a software SMI. The protocol callbacks are plain functions
 * without an instance pointer, so the hand-off routine and the keyboard operation log are static
 * and shared between instances.
 */
#include "sim/devices/usb/BootUsbDriver.h"

#include <cstring>
#include <stdexcept>

#include "sim/machine/Pci.h"
#include "uefi/SmmSystemTable.h"

namespace sim::usb {

namespace {

BootUsbDriver* g_driver = nullptr;
USB_HANDOFF_ROUTINE g_hand_off = nullptr;
UINT32 g_hand_off_context = 0;

// Only logs the operation and reports 0; no keyboard controller state is touched.
UINT32 EFIAPI KbcOperation(UINT32 operation) {
  BootUsbDriver::KbcOperations().push_back(operation);
  return 0;
}
USB_KBC_ACCESS_PROTOCOL g_kbc = {KbcOperation};

EFI_STATUS EFIAPI RegisterHandOff(USB_HANDOFF_ROUTINE routine, UINT32 context) {
  g_hand_off = routine;
  g_hand_off_context = context;
  return EFI_SUCCESS;
}
USB_HANDOFF_NOTIFY_PROTOCOL g_hand_off_notify = {RegisterHandOff};

}  // namespace

std::vector<uint32_t>& BootUsbDriver::KbcOperations() {
  static std::vector<uint32_t> operations;
  return operations;
}

// Returns zero-filled memory, so callers can leave out fields that should start at 0. An exhausted
// pool, reported as address 0, becomes an exception.
uint64_t BootUsbDriver::Allocate(uint64_t size, uint64_t alignment) {
  const uint64_t pa = core_.BootPool().Allocate(size, alignment, false);
  if (pa == 0) throw std::runtime_error("boot-time USB driver: out of boot-services memory");
  std::vector<uint8_t> zero(size, 0);
  core_.machine().WritePhys(pa, zero.data(), zero.size());
  return pa;
}

uint64_t BootUsbDriver::Read(uint64_t pa, unsigned width) const {
  // Starts at 0 because ReadPhys fills only the low width bytes; a two-byte read thus comes back
  // zero-extended on a little-endian host.
  uint64_t v = 0;
  core_.machine().ReadPhys(pa, &v, width);
  return v;
}

void BootUsbDriver::Write(uint64_t pa, uint64_t value, unsigned width) { core_.machine().WritePhys(pa, &value, width); }

// PCI resources, as the boot-time side finds them: size the register BAR
// (all ones, read back), place it where the board's plan says, enable
// decoding and bus mastering. Configuration cycles go through ECAM.
uint64_t BootUsbDriver::AssignResources(HostController& hc) {
  Machine& m = core_.machine();
  const PciLocation at = hc.location();
  // ECAM gives each function 4 KiB: bus 0, device 0x12, function 2 lies at offset 0x92000 from the
  // base.
  const uint64_t function = layout::kPciEcamBase + (uint64_t{at.bus} << 20) + (uint64_t{at.device} << 15) +
                            (uint64_t{at.function} << 12);
  const uint64_t bar = function + pci::kBar0 + 4 * hc.BarIndex();
  const uint32_t original = static_cast<uint32_t>(m.MmioRead(bar, 4));
  // Bit 0 marks an I/O BAR; for a memory BAR, type 2 in bits 1-2 means that the next BAR holds the
  // upper address half.
  const bool io = (original & 1) != 0, wide = !io && ((original >> 1) & 3) == 2;
  m.MmioWrite(bar, 0xFFFFFFFFu, 4);
  // Address bits the function does not decode read back as 0 after writing ones. The attribute
  // bits are masked off, so 0xFFFFFC00 comes to a size of 0x400.
  uint64_t mask = m.MmioRead(bar, 4) & (io ? ~0x3ull : ~0xFull) & 0xFFFFFFFFull;
  if (wide) {
    m.MmioWrite(bar + 4, 0xFFFFFFFFu, 4);
    mask |= m.MmioRead(bar + 4, 4) << 32;
  } else {
    // Sets the address bits a narrower BAR does not have, so that ~mask + 1 works in 64 bits. For
    // I/O the upper 16 bits are forced too: 0xFFE0 gives a size of 0x20.
    mask |= io ? 0xFFFFFFFFFFFF0000ull : 0xFFFFFFFF00000000ull;
  }
  const uint64_t size = ~mask + 1;
  const uint64_t base = hc.PlannedBase();
  // The base must be a multiple of the size, since a BAR holds no lower address bits: 0xFE000100
  // is refused for a size of 0x400.
  if (size == 0 || (base & (size - 1)) != 0) throw std::runtime_error("boot-time USB driver: BAR does not fit its plan");
  m.MmioWrite(bar, static_cast<uint32_t>(base), 4);
  if (wide) m.MmioWrite(bar + 4, static_cast<uint32_t>(base >> 32), 4);
  const uint16_t command = static_cast<uint16_t>(m.MmioRead(function + pci::kCommand, 2));
  // Decoding is switched on only once the base is in place, so the function does not claim the
  // address left by the sizing writes. The other command bits are kept.
  m.MmioWrite(function + pci::kCommand,
              command | (io ? pci::kCommandIo : pci::kCommandMemory) | pci::kCommandBusMaster, 2);
  return size;
}

uint64_t BootUsbDriver::SetUpController(HostController& hc, uint8_t index) {
  // Has to come first: the xHCI case below reads capability registers, which needs the BAR placed
  // and decoding enabled.
  AssignResources(hc);
  const uint64_t rec = Allocate(HC_RECORD_SIZE);
  Write(rec + HC_TYPE, static_cast<uint8_t>(hc.type()), 1);
  Write(rec + HC_INDEX, index, 1);
  Write(rec + HC_PCI_LOCATION, hc.location().Word(), 2);
  Write(rec + HC_STATE, HC_STATE_STARTED | HC_STATE_OWNED, 4);
  Write(rec + HC_REG_BASE, hc.RegisterBase(), 8);
  Write(rec + HC_REG_SIZE, hc.RegisterSize(), 4);
  const std::vector<uint8_t> path = hc.DevicePath();
  core_.machine().WritePhys(rec + HC_DEVICE_PATH, path.data(), path.size());
  Write(rec + HC_TRANSFER_AREA, Allocate(HC_TRANSFER_AREA_SIZE, 4096), 8);
  // The frame-list field depends on the type: a 4 KiB aligned list for UHCI and EHCI, the 256-byte
  // aligned HCCA for OHCI, and a separate data block for xHCI.
  switch (hc.type()) {
    case ControllerType::kUhci:
    case ControllerType::kEhci: Write(rec + HC_FRAME_LIST, Allocate(HC_FRAME_LIST_SIZE, 4096), 8); break;
    case ControllerType::kOhci: Write(rec + HC_FRAME_LIST, Allocate(HC_HCCA_SIZE, 256), 8); break;
    case ControllerType::kXhci: {
      const uint64_t data = Allocate(XHCI_DATA_SIZE);
      const uint64_t base = hc.RegisterBase();
      const uint32_t caplength = core_.machine().MmioRead(base, 1) & 0xFF;
      const uint32_t hcs2 = static_cast<uint32_t>(core_.machine().MmioRead(base + 8, 4));
      // The scratchpad count is split in HCSPARAMS2: bits 27-31 hold its low five bits, bits 21-25
      // its high five. 0x08200000 therefore means 1 + 32 = 33 buffers.
      const uint32_t scratch = ((hcs2 >> 27) & 0x1F) | (((hcs2 >> 21) & 0x1F) << 5);
      Write(data + XD_CAP_WINDOW, base, 8);
      Write(data + XD_OP_WINDOW, base + caplength, 8);
      Write(data + XD_CONTEXT_BLOCK, Allocate(XHCI_CONTEXT_BLOCK_SIZE, 4096), 8);
      const uint64_t rings = Allocate(XHCI_RING_BASE_OFFSET + options_.xhci_slots * XHCI_SLOT_RING_SIZE, 4096);
      Write(data + XD_RING_BLOCK, rings, 8);
      Write(data + XD_RING_BASE, rings + XHCI_RING_BASE_OFFSET, 8);
      Write(data + XD_SLOTS, options_.xhci_slots, 4);
      Write(data + XD_DEV_CONTEXTS, Allocate(options_.xhci_slots * XHCI_DEV_CONTEXT_SIZE, 4096), 8);
      if (scratch != 0) {
        const uint64_t table = Allocate(scratch * 8ull, 64);
        // The table holds 64-bit addresses, each of its own zeroed, page-aligned 4 KiB buffer.
        for (uint32_t i = 0; i < scratch; ++i) Write(table + i * 8, Allocate(4096, 4096), 8);
        Write(data + XD_SCRATCH_TABLE, table, 8);
        Write(data + XD_SCRATCH_COUNT, scratch, 4);
      }
      Write(rec + HC_FRAME_LIST, data, 8);
      break;
    }
  }
  return rec;
}

BootUsbDriver::BootUsbDriver(smm::SmmCore& core, UsbBus& bus, const BootUsbOptions& options)
    : core_(core), bus_(bus), options_(options) {
  g_driver = this;
  // Drops the routine registered during an earlier instance, which NotifyHandOff would otherwise
  // still call.
  g_hand_off = nullptr;
  KbcOperations().clear();
  global_ = Allocate(USB_GLOBAL_AREA_SIZE);
  runtime_ = Allocate(USB_RUNTIME_AREA_SIZE);
  request_ = Allocate(64);
  arguments_ = Allocate(64);
  buffer_ = Allocate(0x10000, 4096);

  Write(global_ + GA_STATE, options.state, 4);
  Write(global_ + GA_CONFIG, options.config, 4);
  Write(global_ + GA_SW_SMI_VALUE, options.sw_smi, 1);
  Write(global_ + GA_DEVICE_SLOTS, options.device_slots, 1);
  Write(global_ + GA_KEYBOARD_SLOTS, options.keyboard_slots, 1);
  Write(global_ + GA_POOL_PAGES, options.pool_pages, 4);
  // Sixteen bytes are 128 bits for each 4 KiB page, one bit per 32-byte block; 16 pages need 256
  // bytes.
  Write(global_ + GA_POOL_BITMAP_SIZE, options.pool_pages * 16, 4);
  Write(global_ + GA_ECAM_BASE, layout::kPciEcamBase, 8);
  Write(global_ + GA_RUNTIME_AREA, runtime_, 8);
  // Both links of the list head point at the head itself, which is an empty doubly linked list.
  Write(global_ + GA_AREA_LIST, global_ + GA_AREA_LIST, 8);
  Write(global_ + GA_AREA_LIST + 8, global_ + GA_AREA_LIST, 8);
  for (unsigned i = 0; i < 3; ++i) Write(global_ + GA_XHCI_GPI_NUMBERS + 4 * i, 0xFFFFFFFFu, 4);

  const uint64_t pool = Allocate(options.pool_pages * 4096ull, 4096);
  const uint64_t bitmap = Allocate(options.pool_pages * 16ull);
  // A set bit marks a free block, so the whole pool starts out available.
  std::vector<uint8_t> free_bits(options.pool_pages * 16, 0xFF);
  core_.machine().WritePhys(bitmap, free_bits.data(), free_bits.size());
  device_table_ = Allocate(options.device_slots * static_cast<uint64_t>(DEVICE_RECORD_SIZE));
  keyboard_list_ = Allocate(options.keyboard_slots * 8ull);

  Write(runtime_ + RA_REQUEST, request_, 8);
  Write(runtime_ + RA_POOL_BASE, pool, 8);
  Write(runtime_ + RA_POOL_BITMAP, bitmap, 8);
  // Head and tail start at the same address, which makes the key ring empty; the mouse ring below
  // is set up likewise.
  Write(runtime_ + RA_KEY_HEAD, global_ + GA_KEY_RING, 8);
  Write(runtime_ + RA_KEY_TAIL, global_ + GA_KEY_RING, 8);
  Write(runtime_ + RA_PRESSED_END, global_ + GA_PRESSED_KEYS_LOW, 8);
  Write(runtime_ + RA_MOUSE_HEAD, global_ + GA_MOUSE_RING, 8);
  Write(runtime_ + RA_MOUSE_TAIL, global_ + GA_MOUSE_RING, 8);
  Write(runtime_ + RA_DEVICE_TABLE, device_table_, 8);
  Write(runtime_ + RA_KEYBOARD_LIST, keyboard_list_, 8);
  Write(runtime_ + RA_XFER_SMALL, Allocate(XFER_SMALL_SIZE), 8);
  Write(runtime_ + RA_XFER_LARGE, Allocate(XFER_LARGE_SIZE, 4096), 8);
  Write(runtime_ + RA_PORT_POLICY, Allocate(4 * PORT_POLICY_ENTRY_SIZE), 8);
  Write(runtime_ + RA_DESC_A, Allocate(DESC_A_SIZE), 8);
  Write(runtime_ + RA_DESC_B, Allocate(DESC_B_SIZE), 8);

  const auto& controllers = bus.Controllers();
  hc_list_ = Allocate(16 * 8);
  // Controller indexes count from 1 while both lists count from 0: the second controller has index
  // 2 and its address at hc_list_ + 8.
  uint8_t index = 1;
  for (HostController* hc : controllers) {
    const uint64_t rec = SetUpController(*hc, index);
    Write(hc_list_ + 8ull * (index - 1), rec, 8);
    records_.push_back(rec);
    list_protocol_.Records[index - 1] = rec;
    ++index;
  }
  list_protocol_.Count = static_cast<UINT32>(records_.size());
  Write(runtime_ + RA_HC_LIST, hc_list_, 8);
  Write(runtime_ + RA_HC_COUNT, records_.size(), 2);

  EFI_HANDLE handle = nullptr;
  // The global area lives in simulated memory, so its physical address is turned into a host
  // pointer for use as an interface.
  core_.SmmProtocols().Install(&handle, &gUsbSharedAreaProtocolGuid, core_.HostPointer(global_));
  handle = nullptr;
  // The interface is a member of this object, so the driver must stay alive and in place while the
  // protocol is in use.
  core_.SmmProtocols().Install(&handle, &gUsbControllerListProtocolGuid, &list_protocol_);
  if (options.kbc_access) {
    handle = nullptr;
    core_.SmmProtocols().Install(&handle, &gUsbKbcAccessProtocolGuid, &g_kbc);
  }
  if (options.hand_off_notify) {
    handle = nullptr;
    core_.SmmProtocols().Install(&handle, &gUsbHandOffNotifyProtocolGuid, &g_hand_off_notify);
  }
}

// Looks the type up in the records in memory; the first match wins, and 0 means that no such
// controller exists.
uint64_t BootUsbDriver::RecordOf(ControllerType type) const {
  for (uint64_t rec : records_)
    if (Read(rec + HC_TYPE, 1) == static_cast<uint8_t>(type)) return rec;
  return 0;
}

std::vector<uint8_t> BootUsbDriver::Request(const std::vector<uint8_t>& packet) {
  std::vector<uint8_t> bytes(64, 0);
  std::memcpy(bytes.data(), packet.data(), std::min<size_t>(packet.size(), 64));
  core_.machine().WritePhys(request_, bytes.data(), bytes.size());
  core_.machine().PortOut(layout::kSmiCommandPort, options_.sw_smi, 1);
  // Reads the reply from the packet's own place right after the port write, which relies on the
  // SMI being served within PortOut.
  core_.machine().ReadPhys(request_, bytes.data(), bytes.size());
  return bytes;
}

uint64_t BootUsbDriver::DriverCall(ControllerType type, uint8_t op, const std::vector<uint64_t>& args) {
  // Seven 64-bit words, 56 bytes: the controller record and six arguments. Missing arguments stay
  // 0 and those past the sixth are dropped.
  std::vector<uint64_t> block(7, 0);
  block[0] = RecordOf(type);
  for (size_t i = 0; i < args.size() && i < 6; ++i) block[i + 1] = args[i];
  core_.machine().WritePhys(arguments_, block.data(), 56);
  std::vector<uint8_t> packet(31, 0);
  packet[0] = 0x2D;
  packet[1] = op;
  // The packet carries the block's physical address in bytes 3-10, not the arguments themselves;
  // the result comes back in bytes 16-23.
  std::memcpy(&packet[3], &arguments_, 8);
  packet[11] = static_cast<uint8_t>(type);
  packet[12] = 56;
  const std::vector<uint8_t> after = Request(packet);
  uint64_t result = 0;
  std::memcpy(&result, &after[16], 8);
  return result;
}

bool BootUsbDriver::NotifyHandOff() {
  if (g_hand_off == nullptr) return false;
  Machine& m = core_.machine();
  // Leaves SMM afterwards only if this call entered it, so a caller already in SMM stays there.
  const bool entered = m.EnterSmm();
  g_hand_off(g_hand_off_context);
  if (entered) m.LeaveSmm();
  return true;
}

}  // namespace sim::usb
