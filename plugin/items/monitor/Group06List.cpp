// List 5: group 0x06, the hardware-monitor readings, in build order.
#include "plugin/core/Arena.h"
#include "plugin/core/GroupLists.h"
#include "plugin/core/ItemClasses.h"
#include "plugin/items/monitor/SensorItems.h"

namespace {

// Only the descriptor is passed on. The sensor's constructor finds its bank, register and kind by
// ItemId, so a new row also needs a sensor record with the same id.
C_ITEM* ConstructTemperature(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs&) {
  return new (at, kInArena) C_TEMPERATURE_SENSOR_ITEM(d);
}
// The word order has to match Fan() below: setup byte first, status byte second.
C_ITEM* ConstructFanSpeed(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs& a) {
  return new (at, kInArena) C_FAN_SPEED_ITEM(d, a.word[0], a.word[1]);
}
C_ITEM* ConstructVoltage(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs&) {
  return new (at, kInArena) C_VOLTAGE_SENSOR_ITEM(d);
}

// C_FAN_SPEED_ITEM: word[0] the low-speed limit byte in "ZelkAerixSetupData",
// word[1] the byte in "ZelkHwmDeviceStatus" (none: kNoStatusByte).
constexpr ItemClass kTemperatureSensorClass = {sizeof(C_TEMPERATURE_SENSOR_ITEM), &ConstructTemperature};
constexpr ItemClass kFanSpeedClass = {sizeof(C_FAN_SPEED_ITEM), &ConstructFanSpeed};
// Takes no words, because the divider comes from the sensor record as well.
constexpr ItemClass kVoltageSensorClass = {sizeof(C_VOLTAGE_SENSOR_ITEM), &ConstructVoltage};

constexpr ItemArgs kNoArgs = {};
// With this offset the constructor skips the status lookup, so the row's attributes stay as given.
constexpr DWORD kNone = C_FAN_SPEED_ITEM::kNoStatusByte;
// The first argument is 7 plus a multiple of 29, one step per fan block in the setup variable:
// Chassis Fan 1 has 7 + 29 = 36 and Chassis Fan 1P1 has 7 + 7 x 29 = 210. The two unused words are
// 0 and the pointers null.
constexpr ItemArgs Fan(DWORD aerix, DWORD status) { return ItemArgs{{aerix, status, 0, 0}, {nullptr, nullptr}}; }

// A sensor reading: Minimum = LowLimit, Step 1, Count = HighLimit - LowLimit + 1
// unless the table gives another Count.
#define SENSOR(id, name, def, min, count, low, high) \
  {id, name, kItemSensor, def, static_cast<DWORD>(min), 1, count, nullptr, low, high}

// Temperatures are in tenths of a degree Celsius and voltages in millivolts, so 350 to 1150 means
// 35 to 115 degrees and yields 1150 - 350 + 1 = 801 values. Some numbers are only starting values:
// the CPU temperature row gets its default and high limit from a variable when it is built, and
// each fan row its minimum. CPU Fan and CPU OPT Fan share setup byte 7 and so use the same stored
// limit.
constexpr ItemInit kRows[] = {
    {{0x060600A0, nullptr, kItemReadOnly, 3, 0, 0, 0, nullptr, 0, 0}, &kConstItemClass, kNoArgs, kRegisteredItem},
    {SENSOR(0x06030012, "CPU", 850, 350, 801, 350, 1150), &kTemperatureSensorClass, kNoArgs, kRegisteredItem},
    {SENSOR(0x06030015, "CPU Package", 1500, 350, 1451, 350, 1800), &kTemperatureSensorClass, kNoArgs, kRegisteredItem},
    {SENSOR(0x06030020, "Motherboard", 600, 350, 551, 350, 900), &kTemperatureSensorClass, kNoArgs, kRegisteredItem},
    {SENSOR(0x06030021, "VRM", 1100, 0, 1401, 0, 1400), &kTemperatureSensorClass, kNoArgs, kRegisteredItem},
    {SENSOR(0x06030022, "Chipset 1", 1000, 350, 951, 350, 1300), &kTemperatureSensorClass, kNoArgs, kRegisteredItem},
    {SENSOR(0x06030023, "Chipset 2", 1000, 350, 951, 350, 1300), &kTemperatureSensorClass, kNoArgs, kRegisteredItem},
    {SENSOR(0x06030024, "T Sensor", 1000, 350, 951, 350, 1300), &kTemperatureSensorClass, kNoArgs, kRegisteredItem},
    {SENSOR(0x06040013, "CPU Fan", 0, 200, 7001, 200, 7200), &kFanSpeedClass, Fan(7, kNone), kRegisteredItem},
    {SENSOR(0x06040050, "CPU OPT Fan", 0, 200, 7001, 200, 7200), &kFanSpeedClass, Fan(7, kNone), kRegisteredItem},
    {SENSOR(0x06040051, "Chassis Fan 1", 0, 200, 7001, 200, 7200), &kFanSpeedClass, Fan(36, 14), kRegisteredItem},
    {SENSOR(0x06040052, "Chassis Fan 1P1", 0, 200, 7001, 200, 7200), &kFanSpeedClass, Fan(210, 15), kRegisteredItem},
    {SENSOR(0x06040053, "Chassis Fan 1P2", 0, 200, 7001, 200, 7200), &kFanSpeedClass, Fan(239, 16), kRegisteredItem},
    {SENSOR(0x06040054, "Chassis Fan 1P3", 0, 200, 7001, 200, 7200), &kFanSpeedClass, Fan(268, 17), kRegisteredItem},
    {SENSOR(0x06040055, "Chassis Fan 2", 0, 200, 7001, 200, 7200), &kFanSpeedClass, Fan(65, 18), kRegisteredItem},
    {SENSOR(0x06040059, "Chassis Fan 3", 0, 200, 7001, 200, 7200), &kFanSpeedClass, Fan(94, 22), kRegisteredItem},
    {SENSOR(0x0604005D, "Chassis Fan 4", 0, 200, 7001, 200, 7200), &kFanSpeedClass, Fan(123, kNone), kRegisteredItem},
    {SENSOR(0x0604005E, "Chassis Fan 5", 0, 0, 7201, 0, 7200), &kFanSpeedClass, Fan(152, kNone), kRegisteredItem},
    {SENSOR(0x0604005F, "AIO Pump", 0, 0, 7201, 0, 7200), &kFanSpeedClass, Fan(181, kNone), kRegisteredItem},
    {SENSOR(0x06020011, "CPU Core Voltage", 0, 0, 1631, 0, 1630), &kVoltageSensorClass, kNoArgs, kRegisteredItem},
    {SENSOR(0x06020018, "CPU SOC Voltage", 0, 625, 1076, 625, 1700), &kVoltageSensorClass, kNoArgs, kRegisteredItem},
    {SENSOR(0x06020080, "+12V", 0, 10800, 2401, 10800, 13200), &kVoltageSensorClass, kNoArgs, kRegisteredItem},
    {SENSOR(0x06020081, "+5V", 0, 4500, 1001, 4500, 5500), &kVoltageSensorClass, kNoArgs, kRegisteredItem},
    {SENSOR(0x06020082, "+3.3V", 0, 2970, 661, 2970, 3630), &kVoltageSensorClass, kNoArgs, kRegisteredItem},
    {SENSOR(0x06020083, "CPU VDDIO / MC Voltage", 0, 1000, 1001, 1000, 2000), &kVoltageSensorClass, kNoArgs, kRegisteredItem},
    {SENSOR(0x06020089, "Misc Voltage", 0, 625, 877, 625, 1500), &kVoltageSensorClass, kNoArgs, kRegisteredItem},
    {SENSOR(0x0602008E, "Chipset0 VDD Voltage", 0, 800, 601, 800, 1400), &kVoltageSensorClass, kNoArgs, kRegisteredItem},
    {SENSOR(0x0602008F, "Chipset1 VDD Voltage", 0, 800, 601, 800, 1400), &kVoltageSensorClass, kNoArgs, kRegisteredItem},
    {SENSOR(0x06020090, "1.8V Standby Voltage", 0, 1500, 1001, 1500, 2500), &kVoltageSensorClass, kNoArgs, kRegisteredItem},
    {SENSOR(0x06020092, "1.8V PLL Voltage", 0, 1500, 1001, 1500, 2500), &kVoltageSensorClass, kNoArgs, kRegisteredItem},
};
#undef SENSOR
constexpr uint32_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);
// One constant row, 7 temperatures, 11 fans and 11 voltages; the number has to change with the
// table.
static_assert(kRowCount == 30);
// Sized by kRowCount like the table, since the list below carries one count for both arrays.
constinit C_ITEM* g_slots[kRowCount] = {};

}  // namespace

constinit const InitList kGroup06List = {kRows, g_slots, kRowCount};
