#include "plugin/items/monitor/SensorTable.h"

//  ItemId, Bank, Register, A, B, C, SensorKind
constinit const SENSOR_RECORD SensorTable[kSensorTableRows] = {
    // Temperatures.
    {0x06030012, 0, 0x71, 0, 0, 0, kSensorHwmWindow},  // CPU
    {0x06030015, 0, 0x52, 0, 0, 0, kSensorHwmWindow},  // CPU Package
    {0x06030020, 0, 0x10, 0, 0, 0, kSensorHwmWindow},  // Motherboard
    {0x06030021, 0, 0x33, 0, 0, 0, kSensorEc},         // VRM
    {0x06030022, 1, 0x00, 0, 0, 0, kSensorPt21},       // Chipset 1
    {0x06030023, 2, 0x00, 0, 0, 0, kSensorPt21},       // Chipset 2
    {0x06030024, 1, 0x65, 0, 0, 0, kSensorHwmWindow},  // T Sensor
    // Fan speeds.
    {0x06040013, 0, 0x3C, 0, 0, 0, kSensorHwmWindow},  // CPU Fan
    {0x06040050, 0x80, 0xB0, 0, 0, 0, kSensorEc},      // CPU OPT Fan
    {0x06040051, 0, 0x3A, 0, 0, 0, kSensorHwmWindow},  // Chassis Fan 1
    {0x06040052, 0, 0x20, 0, 0, 0, kSensorEc},         // Chassis Fan 1P1
    {0x06040053, 0, 0x21, 0, 0, 0, kSensorEc},         // Chassis Fan 1P2
    {0x06040054, 0, 0x22, 0, 0, 0, kSensorEc},         // Chassis Fan 1P3
    {0x06040055, 0, 0x3E, 0, 0, 0, kSensorHwmWindow},  // Chassis Fan 2
    {0x06040059, 0, 0x40, 0, 0, 0, kSensorHwmWindow},  // Chassis Fan 3
    {0x0604005D, 0, 0x42, 0, 0, 0, kSensorHwmWindow},  // Chassis Fan 4
    {0x0604005E, 0, 0x44, 0, 0, 0, kSensorHwmWindow},  // Chassis Fan 5
    {0x0604005F, 0, 0x46, 0, 0, 0, kSensorHwmWindow},  // AIO Pump
    // Voltages.
    {0x06020011, 3, 0x00, 0, 100, 909, kSensorHwmWindow},    // CPU Core Voltage
    {0x06020018, 0, 0x06, 0, 100, 909, kSensorHwmWindow},    // CPU SOC Voltage
    {0x06020080, 3, 0x04, 0, 11000, 1000, kSensorHwmWindow}, // +12V
    {0x06020081, 3, 0x01, 0, 4000, 1000, kSensorHwmWindow},  // +5V
    {0x06020082, 3, 0x09, 0, 0, 0, kSensorHwmWindow},        // +3.3V
    {0x06020083, 3, 0x0D, 0, 100, 909, kSensorHwmWindow},    // CPU VDDIO / MC Voltage
    {0x06020089, 0, 0x05, 0, 100, 909, kSensorHwmWindow},    // Misc Voltage
    {0x0602008E, 0, 0x0A, 0, 0, 0, kSensorHwmWindow},        // Chipset0 VDD Voltage
    {0x0602008F, 0, 0x0B, 0, 0, 0, kSensorHwmWindow},        // Chipset1 VDD Voltage
    {0x06020090, 0, 0x0C, 0, 360, 470, kSensorHwmWindow},    // 1.8V Standby Voltage
    {0x06020092, 0, 0x0E, 0, 321, 679, kSensorHwmWindow},    // 1.8V PLL Voltage
    // Spare rows: inputs this board wires but registers no item for. The
    // values are this board's own choice (unused monitor inputs and EC
    // channels), kept so the table has its full 48 rows.
    {0x06030025, 0, 0x73, 0, 0, 0, kSensorHwmWindow},        // spare: second CPU diode
    {0x06030026, 0, 0x34, 0, 0, 0, kSensorEc},               // spare: EC board sensor 2
    {0x06030027, 0, 0x35, 0, 0, 0, kSensorEc},               // spare: EC board sensor 3
    {0x06040056, 0, 0x48, 0, 0, 0, kSensorHwmWindow},        // spare: fan input 8
    {0x06040057, 0, 0x4A, 0, 0, 0, kSensorHwmWindow},        // spare: fan input 9
    {0x06040058, 0x80, 0xB2, 0, 0, 0, kSensorEc},            // spare: EC fan 2
    {0x0604005A, 0x80, 0xB4, 0, 0, 0, kSensorEc},            // spare: EC fan 3
    {0x0604005B, 0x80, 0xB6, 0, 0, 0, kSensorEc},            // spare: EC fan 4
    {0x0604005C, 0x80, 0xB8, 0, 0, 0, kSensorEc},            // spare: EC fan 5
    {0x06020084, 0, 0x02, 0, 0, 0, kSensorHwmWindow},        // spare: AVCC
    {0x06020085, 0, 0x03, 0, 0, 0, kSensorHwmWindow},        // spare: 3VCC
    {0x06020086, 0, 0x07, 0, 0, 0, kSensorHwmWindow},        // spare: 3VSB
    {0x06020087, 0, 0x08, 0, 0, 0, kSensorHwmWindow},        // spare: VBAT
    {0x06020088, 0, 0x0F, 0, 100, 909, kSensorHwmWindow},    // spare: VIN 15
    {0x0602008A, 0, 0x11, 0, 100, 909, kSensorHwmWindow},    // spare: VIN 17
    {0x0602008B, 0, 0x12, 0, 100, 909, kSensorHwmWindow},    // spare: VIN 18
    {0x0602008C, 0, 0x13, 0, 100, 909, kSensorHwmWindow},    // spare: VIN 19
    {0x0602008D, 0, 0x14, 0, 100, 909, kSensorHwmWindow},    // spare: VIN 20
    {0x06020091, 0, 0x15, 0, 360, 470, kSensorHwmWindow},    // spare: 1.8 V auxiliary
};

const SENSOR_RECORD* FindSensorRecord(DWORD item_id) {
  for (const SENSOR_RECORD& row : SensorTable)
    if (row.ItemId == item_id) return &row;
  return nullptr;
}
