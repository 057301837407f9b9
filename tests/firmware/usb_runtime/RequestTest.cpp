// Quillon's request SMI through the packet the boot-time driver set up:
// the function range, the extended-BIOS-data-area path, and the requests
// the core serves itself.
#include "tests/firmware/usb_runtime/UsbFixture.h"

namespace usbtest {
namespace {

std::vector<uint8_t> Packet(uint8_t function, uint8_t sub = 0) {
  std::vector<uint8_t> p(31, 0);
  p[0] = function;
  p[1] = sub;
  p[2] = 0x77;  // a status the request must overwrite
  return p;
}

TEST(RequestRange, FunctionsWithoutAnEntryLeaveThePacketUntouched) {
  UsbBoard b;
  for (uint8_t function : {0x01, 0x1F, 0x34, 0x38, 0x45, 0xFF}) {
    const auto packet = Packet(function);
    EXPECT_EQ(b.Request(packet), [&] {
      auto v = packet;
      v.resize(64, 0);
      return v;
    }()) << std::hex << int(function);
  }
}

TEST(RequestRange, NoOperationsCompleteWithTheirStatus) {
  UsbBoard b;
  const std::pair<uint8_t, uint8_t> cases[] = {{0x20, 0x00}, {0x22, 0x20}, {0x23, 0x20}, {0x24, 0x00},
                                               {0x28, 0x20}, {0x29, 0x20}, {0x2A, 0x20}};
  for (auto [function, status] : cases) {
    const auto after = b.Request(Packet(function));
    EXPECT_EQ(after[0], 0) << std::hex << int(function);
    EXPECT_EQ(after[2], status) << std::hex << int(function);
  }
}

// Function 0 takes its packet from the extended BIOS data area: segment at
// 0x40E, packet address at offset 0x104; a packet starting with '.' or '$'
// is ignored. Once handed over (state bit 0x10) the packet itself is served.
TEST(RequestEbda, FunctionZeroReadsThePacketNamedInTheExtendedBiosDataArea) {
  const uint16_t segment = 0x9FC0;
  const uint64_t ebda = uint64_t{segment} << 4;
  struct Case {
    uint8_t first;
    bool served;
  };
  for (const Case c : {Case{0x20, true}, Case{'.', false}, Case{'$', false}, Case{0x00, true}}) {
    UsbBoard b;
    const uint64_t packet = b.Buffer() + 0x100;
    b.driver->Write(0x40E, segment, 2);
    b.driver->Write(ebda + 0x104, packet, 4);
    auto p = Packet(c.first);
    b.machine.WritePhys(packet, p.data(), p.size());
    const auto main = b.Request(Packet(0x00));
    const auto ebdaPacket = b.ReadPhys(packet, 31);
    EXPECT_EQ(main[2], 0x77) << c.first;  // the main packet is not the one served
    EXPECT_EQ(ebdaPacket[0], c.served ? 0 : c.first) << c.first;
    EXPECT_EQ(ebdaPacket[2], c.served ? 0 : 0x77) << c.first;
    if (c.first == 0x00) {
      EXPECT_EQ(ebdaPacket[3], 0x1C);
    }
  }
  // An address in SMRAM is refused and nothing there is written.
  UsbBoard b;
  b.driver->Write(0x40E, segment, 2);
  b.driver->Write(ebda + 0x104, b.machine.SmramBase() + 0x200000, 4);
  const auto before = b.SmramSnapshot();
  EXPECT_EQ(b.Request(Packet(0x00))[2], 0x77);
  EXPECT_TRUE(b.SmramUntouched(before));
  // Handed over: function 0 serves the packet itself.
  b.SetGa(GA_STATE, b.Ga(GA_STATE, 4) | USB_STATE_HANDED_OVER, 4);
  EXPECT_EQ(b.Request(Packet(0x00))[2], 0x00);
}

void PutDevice(UsbBoard& b, unsigned slot, uint8_t state, uint8_t cls, uint8_t kind, uint16_t vendor, uint16_t product,
               uint8_t address, uint8_t hc_index) {
  const uint64_t d = b.driver->DeviceRecord(slot);
  b.driver->Write(d + DR_STATE, state, 1);
  b.driver->Write(d + DR_CLASS, cls, 1);
  b.driver->Write(d + DR_HID_KIND, kind, 1);
  b.driver->Write(d + DR_VENDOR, vendor, 2);
  b.driver->Write(d + DR_PRODUCT, product, 2);
  b.driver->Write(d + DR_ADDRESS, address, 1);
  b.driver->Write(d + DR_HC_INDEX, hc_index, 1);
}

TEST(RequestDevices, PresenceInformationAndLookup) {
  UsbBoard b;
  b.SetGa(GA_STATE, USB_STATE_HANDED_OVER | USB_STATE_KBD_EMULATION, 4);
  PutDevice(b, 1, DR_PRESENT | DR_CONFIGURED, 1, 0x1, 0x046D, 0xC31C, 1, 2);  // keyboard
  PutDevice(b, 2, DR_PRESENT | DR_CONFIGURED, 1, 0x2, 0x046D, 0xC077, 2, 2);  // mouse
  PutDevice(b, 3, DR_PRESENT | DR_CONFIGURED, 3, 0, 0x0781, 0x5567, 3, 4);
  PutDevice(b, 4, DR_PRESENT, 4, 0, 0x0781, 0x5567, 7, 4);                   // same ids, later slot
  PutDevice(b, 5, 0, 1, 0x4, 0x1234, 0x5678, 9, 1);                          // not present

  const auto presence = b.Request(Packet(0x00));
  EXPECT_EQ(presence[2], 0);
  EXPECT_EQ(presence[3], 0x1C);
  EXPECT_EQ(presence[4], 0xFF);
  EXPECT_EQ(presence[5], 0xFD | 0x02);  // state bit 0x4 clear; emulation interface present
  EXPECT_EQ(presence[6], 3);            // configured devices
  EXPECT_EQ(presence[9], 1);
  EXPECT_EQ(presence[10], 1);
  EXPECT_EQ(presence[11], 0);
  EXPECT_EQ(presence[12], 1);
  EXPECT_EQ(presence[13], 1);

  struct InfoCase {
    uint8_t slot, status, index, cls;
  };
  for (const InfoCase c : {InfoCase{3, 0, 4, 3}, InfoCase{0, 0xFF, 0, 0}, InfoCase{16, 0xFF, 0, 0},
                           InfoCase{200, 0xFF, 0, 0}}) {
    auto p = Packet(0x25);
    p[3] = c.slot;
    p[4] = p[5] = 0xEE;
    const auto after = b.Request(p);
    EXPECT_EQ(after[2], c.status) << int(c.slot);
    EXPECT_EQ(after[4], c.index) << int(c.slot);
    EXPECT_EQ(after[5], c.cls) << int(c.slot);
  }

  struct FindCase {
    uint16_t vendor, product;
    uint8_t status, address;
  };
  for (const FindCase c : {FindCase{0x0781, 0x5567, 0, 7}, FindCase{0x046D, 0xC077, 0, 2},
                           FindCase{0x1234, 0x5678, 0xFF, 0x55}}) {
    auto p = Packet(0x32);
    p[3] = static_cast<uint8_t>(c.vendor);
    p[4] = static_cast<uint8_t>(c.vendor >> 8);
    p[5] = static_cast<uint8_t>(c.product);
    p[6] = static_cast<uint8_t>(c.product >> 8);
    p[7] = 0x55;
    const auto after = b.Request(p);
    EXPECT_EQ(after[2], c.status);
    EXPECT_EQ(after[7], c.address);
  }
}

TEST(RequestKeyboardController, ClaimAndReleaseThroughTheAccessProtocol) {
  UsbBoard b;
  auto p = Packet(0x2C);
  p[3] = 1;
  EXPECT_EQ(b.Request(p)[2], 0);
  EXPECT_NE(b.Ga(GA_STATE, 4) & USB_STATE_BOOT_OWNS_INPUT, 0u);
  p[3] = 0;
  EXPECT_EQ(b.Request(p)[2], 0);
  EXPECT_EQ(b.Ga(GA_STATE, 4) & USB_STATE_BOOT_OWNS_INPUT, 0u);
  EXPECT_EQ(sim::usb::BootUsbDriver::KbcOperations(), (std::vector<uint32_t>{1, 0}));
}

TEST(RequestControllers, StopAllAndRestartOne) {
  UsbBoard b;
  ASSERT_EQ(b.StartController(ControllerType::kUhci), 0);
  EXPECT_NE(b.Ga(GA_STATE, 4) & USB_STATE_CONTROLLER_STARTED, 0u);
  const auto after = b.Request(Packet(0x21));
  EXPECT_EQ(after[2], 0);
  EXPECT_EQ(b.Hc(ControllerType::kUhci, HC_STATE, 4) & HC_STATE_RUNNING, 0u);
  EXPECT_EQ(b.Ga(GA_STATE, 4) & (USB_STATE_BEEP_ENABLE | USB_STATE_CONTROLLER_STARTED), 0u);
  // 0x36: stopping a stopped controller fails; a record outside the list fails.
  auto p = Packet(0x36);
  p[3] = 0;
  const uint64_t rec = b.driver->RecordOf(ControllerType::kUhci);
  std::memcpy(&p[4], &rec, 8);
  EXPECT_EQ(b.Request(p)[2], 0xFF);
  const uint64_t other = rec + 8;
  std::memcpy(&p[4], &other, 8);
  p[3] = 1;
  EXPECT_EQ(b.Request(p)[2], 0xFF);
  EXPECT_EQ(b.StartController(ControllerType::kUhci), 0);
  // 0x35 stops by PCI location.
  p = Packet(0x35);
  p[3] = 0x1A << 3;
  b.Request(p);
  EXPECT_EQ(b.Hc(ControllerType::kUhci, HC_STATE, 4) & HC_STATE_RUNNING, 0u);
}

// Core routine 0 and 1 of request 0x2E: the pool in 32-byte units.
TEST(RequestPool, AllocateRoundsToEvenUnitsAndFreeRefusesBadBlocks) {
  UsbBoard b;
  auto call = [&](uint8_t sub, std::vector<uint64_t> args) {
    b.machine.WritePhys(b.driver->ArgumentBlockPa(), args.data(), args.size() * 8);
    auto p = Packet(0x2E, sub);
    const uint64_t block = b.driver->ArgumentBlockPa();
    std::memcpy(&p[3], &block, 8);
    p[12] = static_cast<uint8_t>(args.size() * 8);
    const auto after = b.Request(p);
    uint64_t result = 0;
    std::memcpy(&result, &after[15], 8);
    return result;
  };
  const uint64_t pool = b.Ra(RA_POOL_BASE), bitmap = b.Ra(RA_POOL_BITMAP);
  const uint64_t first = call(0, {3});
  const uint64_t second = call(0, {1});
  EXPECT_GE(first, pool);
  EXPECT_EQ(first % 64, 0u);
  EXPECT_EQ(second - first, 4u * 32);  // 3 units took 4
  EXPECT_EQ(call(1, {first + 32, 2}), EFI_NOT_FOUND);
  EXPECT_EQ(call(1, {first, 3}), EFI_SUCCESS);
  EXPECT_EQ(call(1, {first, 3}), EFI_NOT_FOUND);  // already free
  EXPECT_EQ(call(0, {2}), first);                 // the freed block comes back
  EXPECT_EQ(call(0, {16 * 128 + 2}), 0u);         // larger than the pool
  (void)bitmap;
}

}  // namespace
}  // namespace usbtest
