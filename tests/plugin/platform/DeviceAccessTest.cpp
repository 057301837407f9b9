// The EC, Super I/O, GPIO and SMBus protocols against the board's device
// models: what each operation put on the ports and what the device did.
#include <algorithm>

#include "plugin/platform/ChipsetGpio.h"
#include "plugin/platform/EmbeddedController.h"
#include "plugin/platform/Pt21Sensor.h"
#include "plugin/platform/Smbus.h"
#include "plugin/platform/SuperIo.h"
#include "sim/board/DeviceSetupVariables.h"
#include "sim/machine/FlashLayout.h"
#include "sim/win32/Win32Sim.h"
#include "tests/plugin/platform/PlatformFixture.h"

namespace {

using sim::IoEvent;
using sim::devices::SmbusController;
using sim::devices::SmbusTransfer;

class DeviceAccess : public PlatformTest {
 protected:
  sim::devices::BoardDevices& dev() { return board.devices(); }
  uint64_t NowMs() { return board.machine().Clock().Milliseconds(); }
  size_t PortEventsIn(uint16_t first, uint16_t count) {
    size_t n = 0;
    for (const IoEvent& e : board.machine().IoLog())
      n += (e.kind == IoEvent::kPortIn || e.kind == IoEvent::kPortOut) && e.address >= first && e.address < first + count;
    return n;
  }
  size_t MmioWritesIn(uint64_t first, uint64_t end) {
    size_t n = 0;
    for (const IoEvent& e : board.machine().IoLog()) n += e.kind == IoEvent::kMmioWrite && e.address >= first && e.address < end;
    return n;
  }
  std::vector<uint64_t> PortWrites(uint16_t port) {
    std::vector<uint64_t> out;
    for (const IoEvent& e : Events(IoEvent::kPortOut, port)) out.push_back(e.value);
    return out;
  }
};

TEST_F(DeviceAccess, EcRegistersOfBothChannelsAndTheBankRegister) {
  EcWriteRegister(kEcBankRegister, 1);
  EcWriteRegister(0x14, 0x42);
  Ec2WriteRegister(0x14, 0x24);
  EXPECT_EQ(dev().ec.Register(0, 1, 0x14), 0x42);
  EXPECT_EQ(dev().ec.Register(1, 0, 0x14), 0x24);
  EXPECT_EQ(EcReadRegister(0x14), 0x42);
  EXPECT_EQ(Ec2ReadRegister(0x14), 0x24);
  EXPECT_EQ(dev().ec.Commands(), (std::vector<uint16_t>{0x91, 0x91, 0x191, 0x90, 0x190}));
  // An EC that answers costs no waiting beyond the clock reads themselves.
  EXPECT_LT(NowMs(), 100u);
}

TEST_F(DeviceAccess, AnEcWhoseStatusNeverClearsStillGetsEveryByteAfterTheWaits) {
  dev().ec.SetStatusStuck(true);
  EcWriteRegister(0x55, 0x12);
  // Command, register and value, each between two 4000 ms waits.
  EXPECT_GE(NowMs(), 6 * kEcWaitMs);
  EXPECT_LT(NowMs(), 6 * kEcWaitMs + 10);
  EXPECT_EQ(dev().ec.Register(0, 0, 0x55), 0x12);
  EXPECT_EQ(dev().ec.Record().Writes(sim::devices::EmbeddedController::Space(0, 0), 0x55),
            std::vector<uint32_t>{0x12});
  const uint64_t start = NowMs();
  dev().ec.SetRegister(0, 0, 0x56, 0x77);
  EXPECT_EQ(EcReadRegister(0x56), 0x77);
  // Four input waits and the output wait.
  EXPECT_GE(NowMs() - start, 5 * kEcWaitMs);
  EXPECT_LT(NowMs() - start, 5 * kEcWaitMs + 10);
}

TEST_F(DeviceAccess, SuperIoAccessEntersSelectsAndLeavesConfigurationMode) {
  SioWrite(0x0D, 0xE1, 0x30);
  SioSetBits(0x0D, 0xE1, 0x02);
  SioClearBits(0x0D, 0xE1, 0x10);
  EXPECT_EQ(SioRead(0x0D, 0xE1), 0x22);
  EXPECT_EQ(dev().sio.ConfigEntries(), 4u);
  EXPECT_FALSE(dev().sio.InConfigMode());
  const std::vector<uint64_t> index = PortWrites(0x2E);
  ASSERT_GE(index.size(), 5u);
  EXPECT_EQ(std::vector<uint64_t>(index.begin(), index.begin() + 5), (std::vector<uint64_t>{0x87, 0x87, 0x07, 0xE1, 0xAA}));
}

TEST_F(DeviceAccess, SioGpioPinsOutsideTheGroupsAreRefusedUntouched) {
  for (DWORD pin : {48u, 49u, 100u, 255u}) {
    board.machine().ClearIoLog();
    sim::win32::ClearDebugOutput();
    OemLib::ConfigSioGpio(pin, 0, 1);
    EXPECT_EQ(PortEventsIn(0x2E, 2), 0u) << pin;
    EXPECT_NE(sim::win32::DebugOutput().Text().find("Pin Number over 7 or Pin Group over 9.\r\n"), std::string::npos);
    EXPECT_EQ(OemLib::ReadSioGpioLevel(pin), 0u);
    EXPECT_EQ(PortEventsIn(0x2E, 2), 0u) << pin;
  }
}

TEST_F(DeviceAccess, SioGpioConfigurationAndLevels) {
  OemLib::ConfigSioGpio(57, 0, 1);  // group 5 (LDN 9, enable 0x08, 0xF4/0xF5), bit 7
  EXPECT_EQ(dev().sio.Register(9, 0x30) & 0x08, 0x08);
  EXPECT_FALSE(dev().sio.PinIsInput(57));
  EXPECT_TRUE(dev().sio.PinLevel(57));
  EXPECT_TRUE(sim::win32::DebugOutput().Text().find("OemLib::ConfigSioGpio, Pin = 57, InOut = 0, Level = 1.\r\n") !=
              std::string::npos);
  // Pin 40: LDN 9 register 0xF1 bit 0, read without enabling the group.
  dev().sio.SetRegister(9, 0xF0, 0x01);
  dev().sio.SetInputLevel(40, true);
  dev().sio.Record().Clear();
  EXPECT_EQ(OemLib::ReadSioGpioLevel(40), 1u);
  const auto& accesses = dev().sio.Record().All();
  ASSERT_EQ(accesses.size(), 2u);  // the LDN select and the one data read
  EXPECT_EQ(accesses[1].kind, sim::devices::RegisterAccess::kRead);
  EXPECT_EQ(accesses[1].space, 9);
  EXPECT_EQ(accesses[1].reg, 0xF1);
  EXPECT_EQ(dev().sio.Register(9, 0x30) & 0x04, 0);
}

TEST_F(DeviceAccess, ChipsetGpioPinsOnBothRegisterRanges) {
  for (DWORD pin : {12u, 300u}) {
    GpioConfigure(kGpioChipset, pin, 0, 1);
    const uint32_t reg = dev().gpio.PinRegister(pin);
    EXPECT_EQ(reg & (kGpioOutputEnable | kGpioOutputLevel), kGpioOutputEnable | kGpioOutputLevel) << pin;
    EXPECT_EQ(GpioGetLevel(kGpioChipset, pin), 1u) << pin;
    GpioConfigure(kGpioChipset, pin, 1, 0);
    EXPECT_EQ(dev().gpio.PinRegister(pin) & kGpioOutputEnable, 0u) << pin;
    dev().gpio.SetInputLevel(pin, false);
    EXPECT_EQ(GpioGetLevel(kGpioChipset, pin), 0u) << pin;
  }
  EXPECT_EQ(ChipsetGpioAddress(300), 0xFED81200u + 4 * 300);
  EXPECT_FALSE(dev().gpio.Stores().empty());
  EXPECT_EQ(dev().gpio.Stores().front().address, 0xFED81500u + 4 * 12);
}

TEST_F(DeviceAccess, SmbusByteReadClaimsClearsRunsAndReleases) {
  dev().regulator[0]->SetRegister(3, 0x85);
  const DWORD result = SmbusReadByte(0, 0x26, 3);
  EXPECT_EQ(result, 0x85u);
  SmbusController& c = *dev().smbus[0];
  EXPECT_EQ(c.Claims(), 1u);
  EXPECT_EQ(c.Releases(), 1u);
  EXPECT_FALSE(c.HostHoldsSemaphore());
  ASSERT_EQ(c.Transfers().size(), 1u);
  const SmbusTransfer& t = c.Transfers()[0];
  EXPECT_EQ(t.address, 0x26);
  EXPECT_TRUE(t.read);
  EXPECT_EQ(t.command, 3);
  EXPECT_EQ(t.protocol, 0x08);
  EXPECT_FALSE(t.pec);
  EXPECT_TRUE(t.host_claimed);
  // Address register: 8-bit form with the read bit; start = protocol | 0x40.
  EXPECT_EQ(PortWrites(0xB04), std::vector<uint64_t>{0x27});
  const std::vector<uint64_t> control = PortWrites(0xB02);
  EXPECT_NE(std::find(control.begin(), control.end(), 0x48u), control.end());
  // Controller 0 leaves the chipset words alone.
  EXPECT_EQ(MmioWritesIn(0xFED802A8, 0xFED80304), 0u);
}

TEST_F(DeviceAccess, SmbusControllerOneSetsTheChipsetBits) {
  board.machine().WritePhys32(0xFED802A8, 0x0C000000);
  EXPECT_EQ(SmbusWriteByte(1, 0x26, 1, 0x83), kSmbusOk);
  EXPECT_EQ(dev().regulator[1]->Register(1), 0x83);
  EXPECT_EQ(dev().regulator[0]->Register(1), 0x00);
  EXPECT_EQ(Phys32(0xFED80300), 0x00010000u);
  EXPECT_EQ(Phys32(0xFED802A8), 0u);
  EXPECT_EQ(PortWrites(0xB29).size(), 1u);
  EXPECT_EQ(PortWrites(0xB35).size(), 1u);
  EXPECT_EQ(dev().smbus[1]->Transfers().at(0).data, std::vector<uint8_t>{0x83});
  // A block transfer on controller 1 also switches the pins back.
  BYTE data[4] = {1, 2, 3, 4};
  DWORD count = 4;
  EXPECT_EQ(SmbusTransaction(1, 0x26, 0x10, kSmbusBlockWrite, 0, &count, data), kSmbusOk);
  EXPECT_EQ(Phys32(0xFED80300), 0u);
  EXPECT_EQ(Phys32(0xFED802A8), 0x04000000u);
  EXPECT_EQ(dev().smbus[1]->Byte(0x09) & 0x71, 0x71);
  EXPECT_EQ(dev().smbus[1]->Byte(0x15) & 0x02, 0x02);
}

TEST_F(DeviceAccess, SmbusRefusalsAndErrors) {
  DWORD zero = 0;
  BYTE data[40] = {};
  EXPECT_EQ(SmbusTransaction(0, 0x90, 0, kSmbusBlockWrite, 0, &zero, data), kSmbusNoCount);
  EXPECT_EQ(SmbusTransaction(0, 0x90, 0, 2, 0, &zero, data), kSmbusUnsupportedType);
  EXPECT_EQ(PortEventsIn(0xB00, 0x20), 0u);
  // No device at 0x50: an error, with no meaningful data byte.
  EXPECT_EQ(SmbusReadByte(0, 0x50, 0) & 0xFFFFFF00u, kSmbusError & 0xFFFFFF00u);
  EXPECT_EQ(dev().smbus[0]->Transfers().back().result, SmbusTransfer::kNoDevice);
  EXPECT_EQ(dev().smbus[0]->Releases(), 1u);
  // A block of 40 goes out as 32.
  for (int i = 0; i < 40; ++i) data[i] = static_cast<BYTE>(i);
  DWORD count = 40;
  EXPECT_EQ(SmbusTransaction(0, 0x92, 0x40, kSmbusBlockWrite, 0, &count, data), kSmbusOk);
  EXPECT_EQ(count, 32u);
  EXPECT_EQ(dev().smbus[0]->Transfers().back().data.size(), 32u);
  EXPECT_EQ(dev().pmic[1]->Register(0x40 + 31), 31);
  EXPECT_EQ(dev().pmic[1]->Register(0x40 + 32), 0);
}

TEST_F(DeviceAccess, SmbusBlockReadWithPacketErrorCheck) {
  for (int i = 0; i < 6; ++i) dev().pmic[0]->SetRegister(static_cast<uint8_t>(0x20 + i), static_cast<uint8_t>(0xA0 + i));
  dev().pmic[0]->SetBlockLength(6);
  BYTE data[32] = {};
  DWORD count = 4;  // room for four: the device's six are not all stored
  EXPECT_EQ(SmbusTransaction(0, 0x90, 0x20, kSmbusBlockRead, 1, &count, data), kSmbusOk);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(data[3], 0xA3);
  EXPECT_EQ(data[4], 0);
  const SmbusTransfer& t = dev().smbus[0]->Transfers().back();
  EXPECT_TRUE(t.pec);
  EXPECT_EQ(t.protocol, 0x14);
  EXPECT_EQ(dev().smbus[0]->Byte(0x0D) & 1, 1);
}

TEST_F(DeviceAccess, SmbusBusyControllerIsKilledBetweenRounds) {
  SmbusController& c = *dev().smbus[0];
  c.SetBusy(true, /*until_kill=*/true);
  EXPECT_EQ(SmbusReadByte(0, 0x26, 0), 0x5Au);
  EXPECT_EQ(c.Kills(), 1u);
  // Busy for good: three rounds, two kills, then the start collides.
  c.ClearRecord();
  c.SetBusy(true, /*until_kill=*/false);
  EXPECT_EQ(SmbusReadByte(0, 0x26, 0), kSmbusError);
  EXPECT_EQ(c.Kills(), 2u);
  EXPECT_EQ(c.Transfers().back().result, SmbusTransfer::kCollision);
  EXPECT_EQ(c.Releases(), 1u);
}

TEST_F(DeviceAccess, SmbusGoesOnWithoutTheSemaphore) {
  SmbusController& c = *dev().smbus[0];
  c.SetSemaphoreHeldElsewhere(true);
  EXPECT_EQ(SmbusReadByte(0, 0x26, 0), 0x5Au);
  EXPECT_FALSE(c.Transfers().back().host_claimed);
  EXPECT_EQ(Events(IoEvent::kPortOut, 0xB08).size(), 100u + 1u);  // 100 claims and the release
}

}  // namespace

namespace {

class Pt21Path : public DeviceAccess {
 protected:
  void SetPt21Byte(size_t offset, uint8_t value) {
    std::vector<uint8_t> data = *board.variables().Get(sim::kPt21TempPcdItemName, sim::kBoardDeviceGuid);
    data[offset] = value;
    board.variables().Set(sim::kPt21TempPcdItemName, sim::kBoardDeviceGuid, data);
  }
};

TEST_F(Pt21Path, BothPathsReachTheirSensorWindow) {
  dev().pt21.First().SetReading(0x80);
  dev().pt21.Second().SetReading(0xC8);
  EXPECT_EQ(Pt21Temperature(1), 38);   // (1280 - 860) / 11
  EXPECT_EQ(Pt21Temperature(2), 103);  // (2000 - 860) / 11
  EXPECT_EQ(dev().pt21.First().SensorRegister(), 0x01E520u);
  EXPECT_EQ(dev().pt21.First().Reads(), std::vector<uint32_t>{0x01E520});
  SetPt21Byte(8, 15);  // port 15 means port 8
  EXPECT_EQ(Pt21Temperature(2), 103);
}

TEST_F(Pt21Path, MissingPiecesGiveZeroOrTheAbsentMark) {
  dev().pt21.First().SetReading(85);  // not above 85: no reading, twice
  EXPECT_EQ(Pt21Temperature(1), 0);
  EXPECT_EQ(dev().pt21.First().Reads().size(), 2u);
  dev().pt21.First().SetGone(true);
  EXPECT_EQ(Pt21Temperature(1), kPt21WindowAbsent);
  SetPt21Byte(8, 9);  // a port with nothing behind it: the ID check fails
  EXPECT_EQ(Pt21Temperature(2), 0);
  SetPt21Byte(0, 0);  // disabled
  EXPECT_EQ(Pt21Temperature(2), 0);
  EXPECT_EQ(Pt21Temperature(1), 0);
}

// With nothing behind the bridge path the BAR reads all ones and the probe
// lands in the boot ROM window at 0xFFFF0000. A ROM byte that is not 0xFF
// sends the sensor-register writes into the ROM, which ignores them: the
// reading is taken from whatever the ROM holds, and the flash is unchanged.
TEST_F(Pt21Path, AMissingDeviceSendsTheProbeIntoTheRomHarmlessly) {
  uint32_t offset = 0;
  ASSERT_TRUE(sim::flash::ToFlashOffset(0xFFFF0000, 0x4000, &offset));
  const std::vector<uint8_t> rom(0x4000, 0x11);  // 0x11 is not above the floor reading
  board.machine().Flash().Load(offset, rom.data(), static_cast<uint32_t>(rom.size()));
  const uint8_t nowhere[4] = {0x00, 0x00, 0xF0, 0x07};  // bus 0x7F, device 0, function 0: nothing there
  for (size_t i = 0; i < 4; ++i) SetPt21Byte(4 + i, nowhere[i]);
  EXPECT_EQ(Pt21Temperature(1), 0);
  std::vector<uint8_t> after(rom.size());
  board.machine().Flash().Read(offset, after.data(), static_cast<uint32_t>(after.size()));
  EXPECT_EQ(after, rom);
}

}  // namespace
