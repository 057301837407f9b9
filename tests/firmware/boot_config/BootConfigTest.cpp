// BootConfigService on the board: started after the variable service and
// the setup name table, reached as an ACPI method reaches it: a request in
// the buffer "RAMA" names, then software SMI 0xDA. Results are checked in
// the buffer and on the variables afterwards (through the variable
// service's own SMM protocol).
#include "BootConfigFixture.h"

#include <cctype>
#include <cstdio>

namespace {

using namespace boot_config_test;

TEST_F(BootConfig, StartUpPublishesTheBufferInTheDsdtAndTheSmst) {
  EXPECT_TRUE(board.smm().Modules().back().resident);
  EXPECT_TRUE(sim::IsOrdinaryMemory(board.machine(), rama, 256));
  EXPECT_GE(rama, sim::layout::kBootPoolBase);  // boot-services pool (ACPI NVS)
  EXPECT_LT(rama, sim::layout::kBootPoolBase + sim::layout::kBootPoolSize);
  // The DSDT's checksum is good again after the patch.
  const uint64_t dsdt = board.acpi().dsdt;
  const uint32_t length = board.machine().ReadPhys32(dsdt + 4);
  Bytes table(length);
  board.machine().ReadPhys(dsdt, table.data(), length);
  uint8_t sum = 0;
  for (uint8_t b : table) sum = static_cast<uint8_t>(sum + b);
  EXPECT_EQ(sum, 0);
  auto* entry = static_cast<const uint64_t*>(board.smm().FindSmmConfigurationTable(kBufferTable));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(*entry, rama);
}

TEST_F(BootConfig, BootOrderReadsAsFourDigitTexts) {
  ASSERT_EQ(Set(u"BootOrder", kGlobal, {0x03, 0x00, 0x00, 0x00, 0x0A, 0x00, 0xCD, 0xAB}), EFI_SUCCESS);
  const Answer a = Send(0x80000001, 0);
  EXPECT_EQ(a.status, 0u);
  EXPECT_EQ(a.count, 4u);
  EXPECT_EQ(a.length, 32u);
  EXPECT_EQ(a.bytes[133], 0);
  EXPECT_EQ(a.Text(134, 32), u"00030000000AABCD");
  // The texts go back the same way: a new order of the same options.
  const Bytes reordered = Ucs2("ABCD000A00000003");
  ASSERT_EQ(Send(0x80000002, static_cast<uint16_t>(reordered.size()), reordered).status, 0u);
  EXPECT_EQ(Get(u"BootOrder", kGlobal), (Bytes{0xCD, 0xAB, 0x0A, 0x00, 0x00, 0x00, 0x03, 0x00}));
  EXPECT_EQ(Send(0x80000001, 0).Text(134, 32), u"ABCD000A00000003");
  // More than ten entries do not fit the read: its status, no entries.
  ASSERT_EQ(Set(u"BootOrder", kGlobal, Bytes(22, 1)), EFI_SUCCESS);
  const Answer b = Send(0x80000001, 0);
  EXPECT_EQ(b.status, 5u);
  EXPECT_EQ(b.count, 0u);
}

TEST_F(BootConfig, MissingBootOrderAnswersNotFoundWithNoEntries) {
  const Answer a = Send(0x80000001, 0);
  EXPECT_EQ(a.status, 14u);
  EXPECT_EQ(a.count, 0u);
}

TEST_F(BootConfig, LoadOptionDescription) {
  // EFI_LOAD_OPTION: attributes, file path length, description, file path.
  Bytes option = {1, 0, 0, 0, 4, 0};
  const Bytes description = Ucs2("UEFI OS");
  option.insert(option.end(), description.begin(), description.end());
  option.insert(option.end(), {0, 0, 0x7F, 0xFF, 4, 0});
  ASSERT_EQ(Set(u"Boot000A", kGlobal, option), EFI_SUCCESS);
  const Answer a = Send(0x80000003, 0x000A);
  EXPECT_EQ(a.status, 0u);
  EXPECT_EQ(a.count, 14u);
  EXPECT_EQ(a.length, 14u);
  EXPECT_EQ(a.Text(134, 14), u"UEFI OS");
  EXPECT_EQ(Send(0x80000003, 0x000B).status, 14u);
  // A description longer than 74 bytes is cut there.
  Bytes long_option = {1, 0, 0, 0, 4, 0};
  const Bytes long_text = Ucs2(std::string(60, 'x'));
  long_option.insert(long_option.end(), long_text.begin(), long_text.end());
  long_option.insert(long_option.end(), {0, 0});
  ASSERT_EQ(Set(u"Boot0001", kGlobal, long_option), EFI_SUCCESS);
  EXPECT_EQ(Send(0x80000003, 1).count, 74u);
}

TEST_F(BootConfig, FastBootParameterSetsOrClearsSetupByteOne) {
  Bytes setup(363, 0x11);
  ASSERT_EQ(Set(u"Setup", kSetup, setup), EFI_SUCCESS);
  struct Case {
    uint16_t parameter;
    uint8_t byte;
  } const cases[] = {{1, 1}, {0, 0}, {2, 0}, {1, 1}, {7, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(Send(0x8000000C, c.parameter).status, 0u);
    const Bytes now = Get(u"Setup", kSetup);
    ASSERT_EQ(now.size(), 363u);
    EXPECT_EQ(now[1], c.byte) << c.parameter;
    EXPECT_EQ(now[0], 0x11);
  }
}

TEST_F(BootConfig, FtmActiveFlagIsSet) {
  EXPECT_EQ(Send(0x8000000E, 0).status, 0u);
  EXPECT_EQ(Get(u"FTMActiveFlag", kFtm), Bytes{1});
}

TEST_F(BootConfig, PortEnablesWriteByteZeroOfTheirVariable) {
  ASSERT_EQ(Set(u"NV_SIO0_LD1", kSio, {0, 9, 9}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"NV_SIO0_LD2", kSio, {0, 9, 9}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"NV_SIO0_LD3", kSio, {0, 9, 9}), EFI_SUCCESS);
  EXPECT_EQ(SendNamed(0x8000000F, "COM1", {1}).status, 0u);
  EXPECT_EQ(Get(u"NV_SIO0_LD2", kSio), (Bytes{1, 9, 9}));
  EXPECT_EQ(SendNamed(0x8000000F, "LPT", {1}).status, 0u);  // value at 24: the next multiple of 4 after 18 + 6
  EXPECT_EQ(Get(u"NV_SIO0_LD1", kSio), (Bytes{1, 9, 9}));
  EXPECT_EQ(SendNamed(0x8000000F, "COM9", {1}).status, 3u);
  EXPECT_EQ(Get(u"NV_SIO0_LD3", kSio), (Bytes{0, 9, 9}));
}

TEST_F(BootConfig, SetupItemsByName) {
  Bytes setup(363, 0);
  setup[216] = 0x78;  // UmaFrameBufferSize, 4 bytes
  setup[217] = 0x56;
  setup[218] = 0x34;
  setup[219] = 0x12;
  setup[38] = 0x5A;  // Sha1 (Sha1Supported is at 33)
  ASSERT_EQ(Set(u"Setup", kSetup, setup), EFI_SUCCESS);
  Answer a = SendNamed(0x80000015, "UmaFrameBufferSize");
  EXPECT_EQ(a.status, 0u);
  EXPECT_EQ(a.Word(132), 0x12345678u);
  EXPECT_EQ(SendNamed(0x80000015, "Sha1").Word(132), 0x5Au);
  EXPECT_EQ(SendNamed(0x80000015, "NoSuchItem").status, 14u);

  EXPECT_EQ(SendNamed(0x80000016, "FbDelayTime", {0x34, 0x12}).status, 0u);
  const Bytes now = Get(u"Setup", kSetup);
  EXPECT_EQ(now[11], 0x34);
  EXPECT_EQ(now[12], 0x12);
  EXPECT_EQ(now[13], 0);
  EXPECT_EQ(SendNamed(0x80000015, "FbDelayTime").Word(132), 0x1234u);

  // An item of the built-in table: its variable is found by name alone.
  ASSERT_EQ(Set(u"NetworkStackVar", kNetwork, {1, 0, 1}), EFI_SUCCESS);
  EXPECT_EQ(SendNamed(0x80000015, "Ipv6Pxe").Word(132), 1u);
  EXPECT_EQ(SendNamed(0x80000016, "Ipv4Pxe", {1}).status, 0u);
  EXPECT_EQ(Get(u"NetworkStackVar", kNetwork), (Bytes{1, 1, 1}));
  // Its variable missing: not found.
  EXPECT_EQ(SendNamed(0x80000015, "UsbXhciHandoff").status, 14u);
}

TEST_F(BootConfig, NamesRunningPastTheBufferAreRefused) {
  Bytes setup(363, 0);
  ASSERT_EQ(Set(u"Setup", kSetup, setup), EFI_SUCCESS);
  // Parameter says 240 bytes of name from 18: past the 256 bytes.
  Bytes name = Ucs2("FastBoot");
  EXPECT_EQ(Send(0x80000016, 240, name).status, 2u);
  EXPECT_EQ(Send(0x8000000F, 240, name).status, 2u);
  EXPECT_EQ(Get(u"Setup", kSetup), setup);
}

TEST_F(BootConfig, CommandsOutsideTheRangeChangeNothing) {
  const Answer a = Send(0x80000017, 0);
  EXPECT_EQ(a.Word(128), 0xEEEEEEEEu);
  EXPECT_EQ(Send(0x80000000, 0).Word(128), 0xEEEEEEEEu);
}

TEST_F(BootConfig, AnAdministratorPasswordLocksTheInterface) {
  Bytes record(81, 0);
  record[40] = 'Q';  // a stored administrator password
  ASSERT_EQ(Set(u"ULXVORSetup", kPassword, record), EFI_SUCCESS);
  ASSERT_EQ(Set(u"BootOrder", kGlobal, {0x03, 0x00}), EFI_SUCCESS);
  EXPECT_EQ(Send(0x80000001, 0).status, 15u);
  EXPECT_EQ(Send(0x8000000E, 0).status, 15u);
  EXPECT_TRUE(Get(u"FTMActiveFlag", kFtm).empty());
}

TEST_F(BootConfig, ABufferOverSmramIsNotServed) {
  // The table entry pointed into SMRAM: the SMI touches nothing there.
  auto* entry = static_cast<uint64_t*>(board.smm().FindSmmConfigurationTable(kBufferTable));
  ASSERT_NE(entry, nullptr);
  const uint64_t smram = sim::layout::kSmramBase + 0x200000;
  uint32_t command = 0x8000000E;
  board.machine().WritePhys(smram, &command, 4);
  board.machine().WritePhys32(smram + 128, 0xEEEEEEEE);
  *entry = smram;
  board.machine().PortOut(0xB2, 0xDA, 1);
  EXPECT_EQ(board.machine().ReadPhys32(smram + 128), 0xEEEEEEEEu);
  EXPECT_TRUE(Get(u"FTMActiveFlag", kFtm).empty());
}

uint32_t Word32(const Bytes& b) {
  uint32_t v = 0;
  if (b.size() >= 4) std::memcpy(&v, b.data(), 4);
  return v;
}

Bytes Hex4Texts(const std::vector<uint16_t>& values) {
  Bytes out;
  for (uint16_t v : values) {
    char text[5];
    std::snprintf(text, sizeof text, "%04X", v);
    for (int i = 0; i < 4; ++i) out.insert(out.end(), {static_cast<uint8_t>(text[i]), 0});
  }
  return out;
}

TEST_F(BootConfig, GroupPriorityFromCodesPersistsBetweenRequests) {
  EXPECT_EQ(Send(0x8000000A, 0, Ucs2("uHH")).status, 0u);
  EXPECT_EQ(Word32(Get(u"OemAssignedBootOrder", kAssigned)), 0xFFFFFF40u);  // uH (group 0) first, H (4) second
  EXPECT_EQ(Word32(Get(u"LastBootFailed", kLastBootFailed)), 0x55AA55AAu);
  // The counter starts again; uH and H keep their places, R takes place 0 too.
  EXPECT_EQ(Send(0x8000000A, 0, Ucs2("xR")).status, 0u);
  EXPECT_EQ(Word32(Get(u"OemAssignedBootOrder", kAssigned)), 0xFFFFFF47u);
}

// The boot-time legacy support's lists in memory, and a "LegacyDevOrder"
// of two groups: option 1 (type 1, devices 0x10, 0x11) at 0 and option 2
// (type 2, device 0x20) at 10.
class LegacyLists : public BootConfig {
 protected:
  static constexpr uint64_t kMap = 0x00300000;
  static constexpr uint64_t kDevices = 0x00310000;
  void SetUp() override {
    BootConfig::SetUp();
    const uint16_t map[] = {1, 0, 2, 10, 0xFFFF, 0};
    board.machine().WritePhys(kMap, map, sizeof map);
    Bytes devices(3 * 514, 0);
    auto put = [&](size_t index, uint16_t key, const std::string& name) {
      std::memcpy(&devices[514 * index], &key, 2);
      const Bytes text = Ucs2(name);
      std::copy(text.begin(), text.end(), devices.begin() + 514 * index + 2);
    };
    put(0, 0x10, "SATA: Boot Disk");
    put(1, 0x20, "USB: Stick");
    put(2, 0xFFFF, "");
    board.machine().WritePhys(kDevices, devices.data(), devices.size());
    uint64_t map_at = kMap, devices_at = kDevices;
    ASSERT_EQ(Set(u"LegacyGroupMappingBuffer", kGroupMap, Bytes((uint8_t*)&map_at, (uint8_t*)&map_at + 8)), EFI_SUCCESS);
    ASSERT_EQ(Set(u"LegacyDevicesBuffer", kDeviceList, Bytes((uint8_t*)&devices_at, (uint8_t*)&devices_at + 8)),
              EFI_SUCCESS);
    ASSERT_EQ(Set(u"BootOrder", kGlobal, {1, 0, 2, 0, 3, 0}), EFI_SUCCESS);
    ASSERT_EQ(Set(u"LegacyDevOrder", kLegacyOrder, kOrder), EFI_SUCCESS);
  }
  uint16_t MapOffset(size_t pair) {
    uint16_t v = 0;
    board.machine().ReadPhys(kMap + 4 * pair + 2, &v, 2);
    return v;
  }
  const Bytes kOrder = {1, 0, 0, 0, 6, 0, 0x10, 0, 0x11, 0, 2, 0, 0, 0, 4, 0, 0x20, 0};
};

TEST_F(LegacyLists, BootOrderWriteTakesKnownOptionsAndRebuildsTheLegacyOrder) {
  // An option that is not in "BootOrder": refused, nothing changes.
  EXPECT_EQ(Send(0x80000002, 16, Hex4Texts({2, 9})).status, 2u);
  EXPECT_EQ(Send(0x80000002, 6, Hex4Texts({2})).status, 2u);  // not a multiple of 4
  EXPECT_EQ(Get(u"BootOrder", kGlobal), (Bytes{1, 0, 2, 0, 3, 0}));
  // The current order: success, nothing written.
  EXPECT_EQ(Send(0x80000002, 24, Hex4Texts({1, 2, 3})).status, 0u);
  EXPECT_TRUE(Get(u"LastBootFailed", kLastBootFailed).empty());
  // Option 2 before option 1: the legacy groups follow, and so do the offsets in memory.
  EXPECT_EQ(Send(0x80000002, 24, Hex4Texts({2, 1, 3})).status, 0u);
  EXPECT_EQ(Get(u"BootOrder", kGlobal), (Bytes{2, 0, 1, 0, 3, 0}));
  EXPECT_EQ(Word32(Get(u"LastBootFailed", kLastBootFailed)), 0x55AA55AAu);
  const Bytes rebuilt = {2, 0, 0, 0, 4, 0, 0x20, 0, 1, 0, 0, 0, 6, 0, 0x10, 0, 0x11, 0};
  EXPECT_EQ(Get(u"LegacyDevOrder", kLegacyOrder), rebuilt);
  EXPECT_EQ(Get(u"OldLegacyDevOrder", kLegacyOrder), rebuilt);
  EXPECT_EQ(MapOffset(0), 8u);  // option 1's group
  EXPECT_EQ(MapOffset(1), 0u);  // option 2's group
  // Boot-order texts round-trip.
  const Answer a = Send(0x80000001, 0);
  EXPECT_EQ(a.Text(134, 24), u"000200010003");
}

TEST_F(LegacyLists, DeviceNamesAndGroups) {
  Answer a = Send(0x80000006, 0x20);
  EXPECT_EQ(a.status, 0u);
  EXPECT_EQ(a.Text(134, a.length), u"USB: Stick");
  EXPECT_EQ(Send(0x80000006, 0x99).status, 14u);
  EXPECT_EQ(Send(0x80000007, 2).Word(134) & 0xFFFF, 0xFFFFu);
  EXPECT_EQ(Send(0x80000007, 5).Word(134) & 0xFFFF, 0u);
  a = Send(0x80000008, 1);
  EXPECT_EQ(a.status, 0u);
  EXPECT_EQ(a.count, 2u);
  EXPECT_EQ(a.length, 16u);
  EXPECT_EQ(a.Text(134, 16), u"00100011");
  EXPECT_EQ(Send(0x80000008, 7).status, 2u);
}

TEST_F(LegacyLists, GroupReorderNamesEachDeviceOfTheGroupOnce) {
  auto reorder = [&](uint16_t key, const std::vector<uint16_t>& devices) {
    Bytes input = {static_cast<uint8_t>(devices.size() * 8), 0};
    const Bytes texts = Hex4Texts(devices);
    input.insert(input.end(), texts.begin(), texts.end());
    return Send(0x80000009, key, input).status;
  };
  EXPECT_EQ(reorder(1, {0x11, 0x20}), 2u);  // not one of the group's devices
  EXPECT_EQ(reorder(1, {0x11, 0x11}), 2u);  // the same device twice would lose the other
  EXPECT_EQ(reorder(1, {0x11}), 2u);        // not every device
  EXPECT_EQ(reorder(9, {0x10}), 2u);        // no such group
  EXPECT_EQ(Get(u"LegacyDevOrder", kLegacyOrder), kOrder);
  EXPECT_EQ(reorder(1, {0x11, 0x10}), 0u);
  Bytes expected = kOrder;
  expected[6] = 0x11;
  expected[8] = 0x10;
  EXPECT_EQ(Get(u"LegacyDevOrder", kLegacyOrder), expected);
  EXPECT_EQ(Word32(Get(u"LastBootFailed", kLastBootFailed)), 0x55AA55AAu);
}

TEST_F(BootConfig, WithoutTheLegacyListsTheirCommandsAreNotReady) {
  EXPECT_EQ(Send(0x80000006, 1).status, 6u);
  EXPECT_EQ(Send(0x80000007, 1).status, 6u);
  EXPECT_EQ(Send(0x80000008, 1).status, 2u);
}

// Text items as the fan commands carry them: length byte, 0, UCS-2 text.
Bytes TextItem(const std::string& text) {
  Bytes out = {static_cast<uint8_t>(text.size() * 2), 0};
  for (char c : text) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
  return out;
}

class Fans : public BootConfig {
 protected:
  void SetUp() override {
    BootConfig::SetUp();
    record.assign(290, 0);
    // fan 0 (block 0): AUTO, V 0, FULLSPEED; fan 1 (block 29): PWM, VRM, V 2, SILENT;
    // fan 2 (block 87): DC, Multiple Sources, V 9, TURBO.
    record[0] = 0, record[7] = 0, record[8] = 4;
    record[29] = 2, record[30] = 3, record[36] = 2, record[37] = 1;
    record[87] = 1, record[88] = 99, record[94] = 9, record[95] = 2;
    for (int i = 0; i < 6; ++i) record[12 + i] = static_cast<uint8_t>(i), record[21 + i] = static_cast<uint8_t>(10 + i);
    ASSERT_EQ(Set(u"ZelkAerixSetupData", kSetup, record), EFI_SUCCESS);
    ASSERT_EQ(Set(u"ZelkFanSetupFeatures", kSetup, Bytes(7, 0)), EFI_SUCCESS);
  }
  Answer SetFan(uint8_t fan, const std::string& type, uint32_t value, const std::string& profile,
                const std::string& source) {
    Bytes input = TextItem(type);  // from 18
    const size_t value_at = 16 + ((type.size() * 2 + 7) & ~size_t{3});
    input.resize(value_at - 18, 0);
    for (int i = 0; i < 4; ++i) input.push_back(static_cast<uint8_t>(value >> (8 * i)));
    const Bytes p = TextItem(profile);
    input.insert(input.end(), p.begin(), p.end());
    if (!source.empty()) {
      const Bytes s = TextItem(source);
      input.insert(input.end(), s.begin(), s.end());
    }
    return Send(0x80000011, fan, input);
  }
  Bytes record;
};

TEST_F(Fans, ReadingAFanGivesItsTextsAndStepValue) {
  Answer a = Send(0x80000010, 1);
  EXPECT_EQ(a.status, 0u);
  EXPECT_EQ(a.bytes[132], 6u);
  EXPECT_EQ(a.Text(134, 6), u"PWM");
  EXPECT_EQ(a.Word(140), 300u);  // (V + 1) x 100 for V = 2
  EXPECT_EQ(a.bytes[144], 12u);
  EXPECT_EQ(a.Text(146, 12), u"SILENT");
  EXPECT_EQ(a.bytes[158], 6u);
  EXPECT_EQ(a.Text(160, 6), u"VRM");
  EXPECT_EQ(a.Word(166) & 0xFFFF, 0u);

  a = Send(0x80000010, 0);  // no source for fan 0; V = 0 reads 0
  EXPECT_EQ(a.Text(134, 8), u"AUTO");
  EXPECT_EQ(a.Word(144), 0u);
  EXPECT_EQ(a.Text(150, a.bytes[148]), u"FULLSPEED");
  a = Send(0x80000010, 2);  // block 87
  EXPECT_EQ(a.Text(134, 4), u"DC");
  EXPECT_EQ(a.Word(140), 1000u);
  const size_t source_at = 144 + 2 + a.bytes[144];
  EXPECT_EQ(a.Text(source_at + 2, a.bytes[source_at]), u"Multiple Sources");
  EXPECT_EQ(Send(0x80000010, 4).status, 3u);
}

TEST_F(Fans, SettingAFanTakesNamesInAnyCase) {
  EXPECT_EQ(SetFan(2, "dc", 450, "turbo", "water_in_tsensor").status, 0u);
  Bytes now = Get(u"ZelkAerixSetupData", kSetup);
  ASSERT_EQ(now.size(), 290u);
  EXPECT_EQ(now[87], 1);
  EXPECT_EQ(now[88], 11);
  EXPECT_EQ(now[94], 3);  // 450 / 100 - 1
  EXPECT_EQ(now[95], 2);
  EXPECT_EQ(SetFan(3, "PWM", 50, "MANUAL", "MULTIPLESOURCES").status, 0u);
  now = Get(u"ZelkAerixSetupData", kSetup);
  EXPECT_EQ(now[58], 2);
  EXPECT_EQ(now[59], 99);
  EXPECT_EQ(now[65], 0);  // below 100: 0
  EXPECT_EQ(now[66], 3);
  EXPECT_EQ(SetFan(0, "AUTO", 200, "SILENT", "").status, 0u);
  EXPECT_EQ(Get(u"ZelkAerixSetupData", kSetup)[8], 1);
  // The written fan reads back through 0x80000010.
  const Answer a = Send(0x80000010, 2);
  EXPECT_EQ(a.Text(134, 4), u"DC");
  EXPECT_EQ(a.Word(140), 400u);

  const Bytes before = Get(u"ZelkAerixSetupData", kSetup);
  EXPECT_EQ(SetFan(1, "PWM", 300, "LOUD", "CPU").status, 2u);
  EXPECT_EQ(SetFan(1, "PWM", 300, "SILENT", "NOWHERE").status, 2u);
  EXPECT_EQ(SetFan(1, "TURBINE", 300, "SILENT", "CPU").status, 2u);
  EXPECT_EQ(SetFan(1, std::string(16, 'A'), 300, "SILENT", "CPU").status, 2u);  // over 15 characters
  EXPECT_EQ(SetFan(5, "PWM", 300, "SILENT", "CPU").status, 3u);
  EXPECT_EQ(Get(u"ZelkAerixSetupData", kSetup), before);
}

TEST_F(Fans, SettingGroupsBySelectorAndTheirByteOrder) {
  auto read = [&](uint8_t group, const std::string& type) { return Send(0x80000012, group, TextItem(type)); };
  Answer a = read(0, "PWM");
  EXPECT_EQ(a.status, 0u);
  EXPECT_EQ(Bytes(a.bytes.begin() + 132, a.bytes.begin() + 138), (Bytes{4, 5, 2, 3, 0, 1}));
  a = read(0, "DC");
  EXPECT_EQ(Bytes(a.bytes.begin() + 132, a.bytes.begin() + 138), (Bytes{14, 15, 12, 13, 10, 11}));
  EXPECT_EQ(read(0, "AUTO").bytes[132], 4u);  // feature byte 0 is 0: the first group
  ASSERT_EQ(Set(u"ZelkFanSetupFeatures", kSetup, {1, 0, 0, 0, 0, 0, 0}), EFI_SUCCESS);
  EXPECT_EQ(read(0, "AUTO").bytes[132], 14u);
  EXPECT_EQ(read(2, "PWM").status, 3u);
  EXPECT_EQ(read(0, "FAST").status, 2u);

  // Written in the order they are read; they read back the same.
  Bytes input = TextItem("PWM");
  input.insert(input.end(), {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6});
  EXPECT_EQ(Send(0x80000013, 1, input).status, 0u);
  const Bytes now = Get(u"ZelkAerixSetupData", kSetup);
  EXPECT_EQ(Bytes(now.begin() + 41, now.begin() + 47), (Bytes{0xA5, 0xA6, 0xA3, 0xA4, 0xA1, 0xA2}));
  a = read(1, "PWM");
  EXPECT_EQ(Bytes(a.bytes.begin() + 132, a.bytes.begin() + 138), (Bytes{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}));
}

// The password record as the setup utility keeps it: 20 characters, upper-
// cased, character i (1 to 20) XORed with i x 0x1357.
Bytes ScrambledField(const std::string& password) {
  Bytes out(40, 0);
  for (unsigned i = 0; i < 20; ++i) {
    uint16_t c = i < password.size() ? static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(password[i]))) : 0;
    c = static_cast<uint16_t>(c ^ (((i + 1) * 0x1357u) & 0xFFFF));
    out[2 * i] = static_cast<uint8_t>(c);
    out[2 * i + 1] = static_cast<uint8_t>(c >> 8);
  }
  return out;
}

class Passwords : public BootConfig {
 protected:
  // Old password (N bytes at 16/18), new password (M at 18 + N, text at 20 + N).
  Answer Change(uint32_t command, const std::string& old_password, const std::string& new_password) {
    const Bytes old_text = Ucs2(old_password), new_text = Ucs2(new_password);
    Bytes input = old_text;
    input.push_back(static_cast<uint8_t>(new_text.size()));
    input.push_back(0);
    input.insert(input.end(), new_text.begin(), new_text.end());
    return Send(command, static_cast<uint16_t>(old_text.size()), input);
  }
  Answer Unlock(const std::string& password) {
    return Send(0x80000014, static_cast<uint16_t>(password.size() * 2), Ucs2(password));
  }
  Bytes Field(size_t at) {
    const Bytes record = Get(u"ULXVORSetup", kPassword);
    return record.size() == 81 ? Bytes(record.begin() + at, record.begin() + at + 40) : Bytes{};
  }
};

TEST_F(Passwords, AnAdministratorPasswordLocksUntilUnlocked) {
  EXPECT_EQ(Unlock("anything").status, 3u);  // no administrator password
  EXPECT_EQ(Change(0x80000004, "", "Secret1").status, 0u);
  EXPECT_EQ(Field(40), ScrambledField("Secret1"));
  EXPECT_EQ(Send(0x80000001, 0).status, 15u);
  EXPECT_EQ(Unlock("Wrong12").status, 15u);
  EXPECT_EQ(Send(0x80000001, 0).status, 15u);
  EXPECT_EQ(Unlock("secret1").status, 0u);
  EXPECT_EQ(Unlock("secret1").status, 20u);
  EXPECT_EQ(Send(0x80000001, 0).status, 14u);  // runs now (no "BootOrder" on this board)
}

TEST_F(Passwords, ChangingNeedsTheOldPasswordAndAValidLength) {
  ASSERT_EQ(Change(0x80000004, "", "Secret1").status, 0u);
  EXPECT_EQ(Change(0x80000004, "nope", "Other12").status, 26u);
  EXPECT_EQ(Change(0x80000004, "Secret1", "ab").status, 26u);                      // 4 bytes: too short
  EXPECT_EQ(Change(0x80000004, "Secret1", std::string(21, 'x')).status, 26u);      // 42 bytes: too long
  EXPECT_EQ(Change(0x80000004, "wrong", "SECRET1").status, 0u);                    // the same password: nothing to do
  EXPECT_EQ(Field(40), ScrambledField("Secret1"));
  EXPECT_EQ(Change(0x80000004, "Secret1", "Better22").status, 0u);
  EXPECT_EQ(Field(40), ScrambledField("Better22"));
}

TEST_F(Passwords, UserPasswordUnderAnAdministratorAndClearing) {
  ASSERT_EQ(Change(0x80000004, "", "Admin01").status, 0u);
  EXPECT_EQ(Change(0x80000005, "", "User001").status, 0u);  // no user password yet: no old one needed
  EXPECT_EQ(Field(0), ScrambledField("User001"));
  EXPECT_EQ(Change(0x80000005, "guess", "User002").status, 26u);
  EXPECT_EQ(Change(0x80000005, "Admin01", "User003").status, 0u);  // the administrator's password is accepted
  EXPECT_EQ(Field(0), ScrambledField("User003"));
  // Clearing the user password keeps the administrator's.
  EXPECT_EQ(Change(0x80000005, "User003", "CL").status, 0u);
  EXPECT_EQ(Field(0), Bytes(40, 0));
  EXPECT_EQ(Field(40), ScrambledField("Admin01"));
}

}  // namespace

// The default board's boot configuration, as the board's firmware left it:
// the options, the legacy groups and the lists in memory answer every
// command without a test setting anything up.

TEST_F(DefaultBoard, ServesItsBootConfiguration) {
  Answer a = Send(0x80000001, 0);
  ASSERT_EQ(a.status, 0u);
  EXPECT_EQ(a.count, 5u);
  EXPECT_EQ(a.Text(134, 40), u"00000002000300010004");
  EXPECT_EQ(Send(0x80000003, 0x0002).Text(134, 20), u"Hard Drive");
  EXPECT_EQ(Send(0x80000006, 2).Text(134, 26), u"SATA2: DVD-RW");
  EXPECT_EQ(Send(0x80000007, 3).Word(134) & 0xFFFF, 0xFFFFu);
  EXPECT_EQ(Send(0x80000007, 1).Word(134) & 0xFFFF, 0u);
  a = Send(0x80000008, 4);
  EXPECT_EQ(a.length, 16u);
  EXPECT_EQ(a.Text(134, 16), u"00030004");

  // USB before the hard disks: the legacy groups follow, in the variable and
  // in the group mapping list in memory.
  const Bytes order = Ucs2("00000004000300010002");
  a = Send(0x80000002, static_cast<uint16_t>(order.size()), order);
  ASSERT_EQ(a.status, 0u);
  const Bytes legacy = Get(u"LegacyDevOrder", kLegacyOrder);
  ASSERT_EQ(legacy.size(), 28u);
  EXPECT_EQ(legacy[0], 5);   // USB group first
  EXPECT_EQ(legacy[10], 3);  // then CD/DVD
  EXPECT_EQ(legacy[18], 2);  // then the hard disks
  EXPECT_EQ(Get(u"OldLegacyDevOrder", kLegacyOrder), legacy);
  const Bytes address = Get(u"LegacyGroupMappingBuffer", kGroupMap);
  ASSERT_EQ(address.size(), 8u);
  uint64_t map = 0;
  std::memcpy(&map, address.data(), 8);
  uint16_t pairs[6];
  board.machine().ReadPhys(map, pairs, sizeof pairs);
  EXPECT_EQ(pairs[0], 2);  // key 2 (hard disks) now at 18
  EXPECT_EQ(pairs[1], 18);
  EXPECT_EQ(pairs[3], 10);
  EXPECT_EQ(pairs[5], 0);
  EXPECT_EQ(Send(0x80000008, 2).Text(134, 16), u"00000001");
}

// Loading defaults puts back what "StdDefaults" in the flash NV area holds
// (the board's boot-time variables), the default boot and legacy orders, and
// keeps the setup passwords.
TEST_F(DefaultBoard, LoadDefaultsRestoresTheStoredDefaultsAndKeepsThePasswords) {
  const Bytes setup = Get(u"Setup", kSetup);
  const Bytes boot_order = Get(u"BootOrder", kGlobal);
  const Bytes legacy = Get(u"LegacyDevOrder", kLegacyOrder);
  ASSERT_EQ(setup.size(), 363u);
  ASSERT_EQ(SendNamed(0x80000016, "FbDelayTime", {0x34, 0x12}).status, 0u);
  const Bytes order = Ucs2("00040003000200010000");
  ASSERT_EQ(Send(0x80000002, static_cast<uint16_t>(order.size()), order).status, 0u);
  ASSERT_NE(Get(u"LegacyDevOrder", kLegacyOrder), legacy);
  const Bytes fans = Get(u"ZelkAerixSetupData", kSetup);
  ASSERT_EQ(Set(u"ZelkAerixSetupData", kSetup, Bytes(290, 0x77)), EFI_SUCCESS);
  // An administrator password (no old one needed yet), then unlock.
  Bytes change = {14, 0};
  const Bytes secret = Ucs2("Secret1");
  change.insert(change.end(), secret.begin(), secret.end());
  ASSERT_EQ(Send(0x80000004, 0, change).status, 0u);
  const Bytes passwords = Get(u"ULXVORSetup", kPassword);
  ASSERT_EQ(Send(0x80000014, 14, secret).status, 0u);

  uint32_t attributes = 0;
  UINTN size = 4;
  uint8_t marker[4];
  ASSERT_EQ(variables->GetVariable(u"LastBootFailed", &kLastBootFailed, &attributes, &size, marker), EFI_SUCCESS);
  ASSERT_EQ(Set(u"LastBootFailed", kLastBootFailed, {0, 0, 0, 0}, attributes), EFI_SUCCESS);
  EXPECT_EQ(Send(0x8000000B, 0).status, 0u);
  EXPECT_EQ(Get(u"Setup", kSetup), setup);
  EXPECT_EQ(Get(u"BootOrder", kGlobal), boot_order);
  EXPECT_EQ(Get(u"LegacyDevOrder", kLegacyOrder), legacy);
  EXPECT_EQ(Get(u"ZelkAerixSetupData", kSetup), fans);
  EXPECT_EQ(Get(u"ULXVORSetup", kPassword), passwords);
  EXPECT_EQ(Get(u"LastBootFailed", kLastBootFailed), (Bytes{0xAA, 0x55, 0xAA, 0x55}));
}

// The boot-time lists in memory follow "LegacyDevOrder" as the previous run
// left it in flash; one that does not describe the board's groups gives the
// default lists.
TEST(LegacyListsAtStart, FollowTheStoredLegacyOrder) {
  FlashFile flash;
  auto group_map = [](Rig& rig) {
    const Bytes address = rig.Get(u"LegacyGroupMappingBuffer", kGroupMap);
    uint64_t map = 0;
    std::memcpy(&map, address.data(), 8);
    std::vector<uint16_t> pairs(8);
    rig.board.machine().ReadPhys(map, pairs.data(), pairs.size() * 2);
    return pairs;
  };
  const std::vector<uint16_t> defaults = {2, 0, 3, 10, 4, 18, 0xFFFF, 0};
  {
    Rig rig(flash.Options());
    ASSERT_EQ(rig.Start(), EFI_SUCCESS);
    EXPECT_EQ(group_map(rig), defaults);
    const Bytes order = Rig::Ucs2("00000004000300010002");  // USB, CD/DVD, then the hard disks
    ASSERT_EQ(rig.Send(0x80000002, static_cast<uint16_t>(order.size()), order).status, 0u);
  }
  {
    Rig rig(flash.Options());
    ASSERT_EQ(rig.Start(), EFI_SUCCESS);
    EXPECT_EQ(group_map(rig), (std::vector<uint16_t>{4, 0, 3, 10, 2, 18, 0xFFFF, 0}));
    EXPECT_EQ(rig.Send(0x80000008, 2).Text(134, 16), u"00000001");
    EXPECT_EQ(rig.Send(0x80000008, 4).Text(134, 16), u"00030004");
    // A stored order of unknown group types is not taken.
    Bytes odd = rig.Get(u"LegacyDevOrder", kLegacyOrder);
    odd[0] = 0x7E;
    ASSERT_EQ(rig.Set(u"LegacyDevOrder", kLegacyOrder, odd, 3), EFI_SUCCESS);  // NV | BS, as the board stores it
  }
  Rig rig(flash.Options());
  ASSERT_EQ(rig.Start(), EFI_SUCCESS);
  EXPECT_EQ(group_map(rig), defaults);
}

// Every length, count or text of a request must lie inside the 256 bytes:
// one that would run past them is refused with 2 and nothing changes.
TEST_F(DefaultBoard, InputRunningPastTheBufferIsRefusedAndChangesNothing) {
  struct Case {
    const char* what;
    uint32_t command;
    uint16_t parameter;
    Bytes input;  // from 18
  };
  auto text_item = [](uint8_t length, const std::string& text) {
    Bytes out = {length, 0};
    const Bytes t = Rig::Ucs2(text);
    out.insert(out.end(), t.begin(), t.end());
    return out;
  };
  Bytes passwords_new_long = {0, 0};  // no old password, then a new one of 240 bytes from 20
  passwords_new_long[0] = 240;
  const Case cases[] = {
      {"boot order text of 248 bytes", 0x80000002, 248, Ucs2("0004000300020001")},
      {"legacy group order text of 240 bytes", 0x80000009, 2, {240, 0}},
      {"setup item name read", 0x80000015, 240, Ucs2("FastBoot")},
      {"setup item and default", 0x8000000D, 240, Ucs2("FastBoot")},
      {"administrator password, old one of 250 bytes", 0x80000004, 250, Ucs2("Secret1")},
      {"administrator password, new one past the end", 0x80000004, 0, passwords_new_long},
      {"user password, new one past the end", 0x80000005, 0, passwords_new_long},
      {"fan control type text of 250 bytes", 0x80000011, 1, text_item(250, "PWM")},
      {"fan setting group text of 250 bytes", 0x80000013, 0, text_item(250, "PWM")},
  };
  const auto before = All();
  for (const Case& c : cases) {
    EXPECT_EQ(Send(c.command, c.parameter, c.input).status, 2u) << c.what;
    EXPECT_EQ(All(), before) << c.what;
  }
}

// The variables the commands set (given as NV | BS | RT) may be stored with
// other attributes, as loading the defaults leaves them (NV | BS): the write
// keeps what the variable has, so the command does not fail halfway.
TEST_F(DefaultBoard, CommandsWriteOverVariablesStoredWithOtherAttributes) {
  struct Case {
    const char* what;
    const char16_t* name;
    EFI_GUID guid;
    uint32_t command;
    Bytes input;
  };
  const Case cases[] = {
      {"boot order marks the last boot failed", u"LastBootFailed", kLastBootFailed, 0x80000002,
       Ucs2("0004000300020001")},
      {"group priority", u"OemAssignedBootOrder", kAssigned, 0x8000000A, Ucs2("uHH")},
      {"factory mode flag", u"FTMActiveFlag", kFtm, 0x8000000E, {}},
  };
  for (const Case& c : cases) {
    Set(c.name, c.guid, {}, 0);  // gone from the NV store (a default may remain), then stored NV | BS
    ASSERT_EQ(Set(c.name, c.guid, {9, 9, 9, 9}, 3), EFI_SUCCESS) << c.what;
    const uint16_t parameter = c.command == 0x80000002 ? static_cast<uint16_t>(c.input.size()) : 0;
    EXPECT_EQ(Send(c.command, parameter, c.input).status, 0u) << c.what;
    uint32_t attributes = 0;
    uint8_t data[8];
    UINTN size = sizeof data;
    ASSERT_EQ(variables->GetVariable(c.name, &c.guid, &attributes, &size, data), EFI_SUCCESS) << c.what;
    EXPECT_EQ(attributes, 3u) << c.what;
    EXPECT_NE(Bytes(data, data + size), (Bytes{9, 9, 9, 9})) << c.what;
  }
}

