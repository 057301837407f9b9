// The device models on their own, through the machine's port and MMIO bus:
// the register behaviour the plug-in's protocols do not reach.
#include <gtest/gtest.h>

#include "sim/devices/BoardDevices.h"
#include "sim/machine/Machine.h"

namespace {

class DeviceModels : public ::testing::Test {
 protected:
  uint8_t In(uint16_t port) { return static_cast<uint8_t>(machine.PortIn(port, 1)); }
  void Out(uint16_t port, uint8_t value) { machine.PortOut(port, value, 1); }

  sim::Machine machine;
  // Declared after machine because it is built on it and must be destroyed first.
  sim::devices::BoardDevices dev{machine};
};

TEST_F(DeviceModels, SuperIoOpensOnlyForTwoKeysInARow) {
  const struct {
    std::vector<uint8_t> keys;
    bool open;
  } cases[] = {{{0x87}, false}, {{0x87, 0x55, 0x87}, false}, {{0x87, 0x87}, true}, {{0x55, 0x87, 0x87}, true}};
  // All cases run on the same chip, so the closing 0xAA is what makes each one start outside
  // configuration mode. In the second case 0x55 separates the two keys, so the pair does not
  // count.
  for (const auto& c : cases) {
    for (uint8_t key : c.keys) Out(0x2E, key);
    EXPECT_EQ(dev.sio.InConfigMode(), c.open) << c.keys.size();
    Out(0x2E, 0x20);
    EXPECT_EQ(In(0x2F), c.open ? 0xD7 : 0xFF);
    if (!c.open) Out(0x2F, 0x12);  // ignored while closed
    Out(0x2E, 0xAA);
  }
  // Still the ID value, so the 0x12 written in the closed cases never reached the register.
  EXPECT_EQ(dev.sio.Register(0, 0x20), 0xD7);
  EXPECT_FALSE(dev.sio.InConfigMode());
}

TEST_F(DeviceModels, SuperIoKeepsDeviceRegistersPerLogicalDevice) {
  Out(0x2E, 0x87);
  Out(0x2E, 0x87);
  // Register 0x07 selects the logical device for the accesses that follow. 0xF0 therefore holds 7
  // and 9 separately, while the shared 0x28 keeps only the last write, 9, whichever device is
  // asked.
  for (uint8_t ldn : {7, 9}) {
    Out(0x2E, 0x07);
    Out(0x2F, ldn);
    Out(0x2E, 0xF0);
    Out(0x2F, ldn);
    Out(0x2E, 0x28);  // global: the same for every device
    Out(0x2F, ldn);
  }
  EXPECT_EQ(dev.sio.Register(7, 0xF0), 7);
  EXPECT_EQ(dev.sio.Register(9, 0xF0), 9);
  EXPECT_EQ(dev.sio.Register(7, 0x28), 9);
}

TEST_F(DeviceModels, HardwareMonitorBanksAndReadOnlyWindow) {
  // Register 0x4E selects the bank and is the same from every bank, which is why bank 5 also shows
  // 0x83. The 0x5A that follows lands in bank 3 only.
  Out(0x295, 0x4E);
  Out(0x296, 0x83);  // bank 3, high nibble kept
  Out(0x295, 0x10);
  Out(0x296, 0x5A);
  EXPECT_EQ(dev.hwm.Register(3, 0x10), 0x5A);
  EXPECT_EQ(dev.hwm.Register(0, 0x10), 0x00);
  EXPECT_EQ(dev.hwm.Register(5, 0x4E), 0x83);
  // The window value is sampled first, so the check needs no fixed reading, only that the port
  // write leaves it unchanged.
  const uint8_t before = dev.hwm.Window(0x71);
  Out(0x0A71, 0x00);
  EXPECT_EQ(In(0x0A71), before);
  dev.hwm.SetInputMillivolts(0x09, 3300);  // wide input: 16 mV
  // 3300 / 16 = 206.25, stored as 206.
  EXPECT_EQ(dev.hwm.Window(0x09), 206);
}

TEST_F(DeviceModels, EcIgnoresDataWithoutACommandAndKeepsChannelsApart) {
  // No command is pending, so this byte is dropped. Had it been kept as an address, 0x99 would not
  // end up at 0x30.
  Out(0x62, 0x44);
  Out(0x66, 0x91);
  Out(0x62, 0x30);
  Out(0x62, 0x99);
  EXPECT_EQ(dev.ec.Register(0, 0, 0x30), 0x99);
  EXPECT_EQ(dev.ec.Register(1, 0, 0x30), 0x00);
  // A read on the other channel: command, then address. Status bit 0 reports a byte waiting, and
  // taking that byte from the data port clears it.
  Out(0x6C, 0x90);
  Out(0x68, 0x30);
  EXPECT_EQ(In(0x6C) & 1, 1);
  EXPECT_EQ(In(0x68), 0x00);
  EXPECT_EQ(In(0x6C) & 1, 0);
}

TEST_F(DeviceModels, SmbusUnknownProtocolAndAbsentDeviceAreDeviceErrors) {
  const struct {
    uint8_t address;
    uint8_t control;
    sim::devices::SmbusTransfer::Result result;
  } cases[] = {{0x27, 0x48, sim::devices::SmbusTransfer::kDone},
               {0x27, 0x50, sim::devices::SmbusTransfer::kBadProtocol},
               {0xA1, 0x48, sim::devices::SmbusTransfer::kNoDevice}};
  for (const auto& c : cases) {
    // Clears the status left by the previous case; otherwise the done bit 0x02 would still be set
    // when the next case expects 0x04 alone.
    Out(0xB00, 0xFF);
    Out(0xB04, c.address);
    // The control write starts the transfer, so the address has to be in place before it.
    Out(0xB02, c.control);
    EXPECT_EQ(dev.smbus[0]->Transfers().back().result, c.result) << std::hex << int(c.control);
    EXPECT_EQ(In(0xB00) & 0x06, c.result == sim::devices::SmbusTransfer::kDone ? 0x02 : 0x04);
  }
}

TEST_F(DeviceModels, ChipsetGpioByteStoresMergeIntoThePinRegister) {
  // Offset 2 covers bits 16-23, so 0xC0 becomes 0x00C00000. Bit 16 was not written but reads 1
  // once the output is driven high.
  machine.MmioWrite(sim::devices::ChipsetGpio::PinAddress(3) + 2, 0xC0, 1);  // output enable and level
  EXPECT_EQ(dev.gpio.PinRegister(3), 0x00C10000u);
  // A two-byte store replaces the low half only; the upper half keeps 0x00C1.
  machine.MmioWrite(sim::devices::ChipsetGpio::PinAddress(3), 0x1234, 2);
  EXPECT_EQ(dev.gpio.PinRegister(3), 0x00C11234u);
  EXPECT_EQ(machine.MmioRead(sim::devices::ChipsetGpio::PinAddress(3) + 2, 1), 0xC1u);
  EXPECT_EQ(sim::devices::ChipsetGpio::PinAddress(64), sim::devices::ChipsetGpio::PinAddress(256));
}

}  // namespace
