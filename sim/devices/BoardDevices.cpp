#include "sim/devices/BoardDevices.h"

namespace sim::devices {

namespace {

struct WindowDefault {
  uint8_t reg;
  uint8_t value;
};
// Hardware-monitor window: temperatures in C, voltage ADC counts (8 mV, or
// 16 mV on the wide inputs) chosen so that each rail reads near nominal
// through its divider.
constexpr WindowDefault kWindowDefaults[] = {
    {0x71, static_cast<uint8_t>(defaults::kCpuCelsius)},  // CPU
    {0x52, 48},                                           // CPU package
    {0x10, 38},                                           // motherboard
    {0x65, HardwareMonitor::kNoSensor},                   // T sensor header, nothing plugged in
    {0x00, 141},  // CPU core: 1128 mV x 1009/909 = 1.252 V
    {0x06, 124},  // SOC: 992 mV -> 1.101 V
    {0x04, 126},  // +12 V: 1008 mV x 12 = 12.096 V
    {0x01, 126},  // +5 V: 1008 mV x 5 = 5.040 V
    {0x09, 206},  // +3.3 V: 206 x 16 = 3.296 V
    {0x0D, 123},  // VDDIO / MC: 984 mV -> 1.092 V
    {0x05, 113},  // Misc: 904 mV -> 1.003 V
    {0x0A, 66},   // chipset 0 VDD: 1.056 V
    {0x0B, 66},   // chipset 1 VDD: 1.056 V
    {0x0C, 127},  // 1.8 V standby: 1016 mV x 830/470 = 1.794 V
    {0x0E, 153},  // 1.8 V PLL: 1224 mV x 1000/679 = 1.803 V
};

struct FanDefault {
  uint8_t high_reg;
  uint16_t rpm;
};
constexpr FanDefault kWindowFans[] = {
    {0x3C, 1180},  // CPU fan
    {0x3A, 905},   // chassis fan 1
    {0x3E, 870},   // chassis fan 2
    {0x40, 842},   // chassis fan 3
    {0x42, 1020},  // chassis fan 4
    {0x44, 960},   // chassis fan 5
    {0x46, 1460},  // AIO pump
};

// EC fans: the extension ports of chassis fan 1 report through the fan
// window (fan numbers 0x20-0x22), the CPU OPT header on bank 0x80.
constexpr FanDefault kEcWindowFans[] = {{0x20, 1010}, {0x21, 995}, {0x22, 1032}};
constexpr uint16_t kCpuOptFanRpm = 1150;
constexpr uint8_t kVrmCelsius = 52;

}  // namespace

BoardDevices::BoardDevices(Machine& machine)
    : ec(machine.Add<EmbeddedController>(machine)),
      sio(machine.Add<SuperIo>(machine)),
      hwm(machine.Add<HardwareMonitor>(machine)),
      gpio(machine.Add<ChipsetGpio>(machine)),
      mode_gpio(machine.Add<ModeDetectGpio>(machine)),
      pt21(machine.Add<Pt21Sensors>(machine, Pt21Sensors::kBoardRootPort, Pt21Sensors::kBoardDownstreamPort)) {
  smbus[0] = &machine.Add<SmbusController>(machine, 0xB00);
  smbus[1] = &machine.Add<SmbusController>(machine, 0xB20);
  for (unsigned c = 0; c < 2; ++c) {
    regulator[c] = &machine.Add<VoltageRegulator>();
    smbus[c]->Attach(VoltageRegulator::kAddress, regulator[c]);
  }
  for (unsigned m = 0; m < Ddr5Pmic::kModules; ++m) {
    pmic[m] = &machine.Add<Ddr5Pmic>();
    smbus[0]->Attach(static_cast<uint8_t>(Ddr5Pmic::kFirstAddress + 2 * m), pmic[m]);
  }

  for (const WindowDefault& d : kWindowDefaults) hwm.SetWindow(d.reg, d.value);
  for (const FanDefault& f : kWindowFans) hwm.SetFanRpm(f.high_reg, f.rpm);
  for (const FanDefault& f : kEcWindowFans) ec.SetFanRpm(f.high_reg, f.rpm);
  ec.SetRegister(0, 0x80, 0xB0, static_cast<uint8_t>(kCpuOptFanRpm >> 8));
  ec.SetRegister(0, 0x80, 0xB1, static_cast<uint8_t>(kCpuOptFanRpm));
  ec.SetRegister(0, 0, 0x33, kVrmCelsius);
  // (10 r - 860) / 11: 147 gives 55 C, 142 gives 50 C.
  pt21.First().SetReading(147);
  pt21.Second().SetReading(142);
  // Every fan header's mode pin is available and reads PWM.
  for (unsigned pin = 0; pin < 32; ++pin) mode_gpio.SetLevel(pin, true);
}

void BoardDevices::ClearRecords() {
  ec.ClearRecord();
  sio.Record().Clear();
  hwm.ClearRecord();
  gpio.ClearRecord();
  for (SmbusController* c : smbus) c->ClearRecord();
  for (VoltageRegulator* r : regulator) r->Record().Clear();
  for (Ddr5Pmic* p : pmic) p->Record().Clear();
  pt21.First().ClearRecord();
  pt21.Second().ClearRecord();
}

}  // namespace sim::devices
