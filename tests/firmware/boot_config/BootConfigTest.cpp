// BootConfigService on the board: started after the variable service and
// the setup name table, reached as an ACPI method reaches it: a request in
// the buffer "RAMA" names, then software SMI 0xDA. Results are checked in
// the buffer and on the variables afterwards (through the variable
// service's own SMM protocol).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "firmware/variable_store/VariableInterfaces.h"
#include "sim/board/Board.h"
#include "sim/machine/PhysRange.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr EFI_GUID kGlobal = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
constexpr EFI_GUID kSetup = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr EFI_GUID kFtm = {0x4034591C, 0x48EA, 0x4CDC, {0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2}};
constexpr EFI_GUID kSio = {0x560BF58A, 0x1E0D, 0x4D7E, {0x95, 0x3F, 0x29, 0x80, 0xA2, 0x61, 0xE0, 0x31}};
constexpr EFI_GUID kPassword = {0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};
constexpr EFI_GUID kBufferTable = {0x92D21A15, 0x75E9, 0x4B32, {0xB2, 0x93, 0x00, 0xB6, 0xA2, 0x85, 0xE2, 0xFD}};
constexpr EFI_GUID kNetwork = {0xD1405D16, 0x7AFC, 0x4695, {0xBB, 0x12, 0x41, 0x45, 0x9D, 0x36, 0x95, 0xA2}};
constexpr uint32_t kNvBsRt = 7;

sim::BoardOptions WithRama() {
  sim::BoardOptions options;
  options.acpi.names.push_back({"RAMA", 0});
  return options;
}

struct Answer {
  uint32_t status = 0xFFFFFFFF;
  uint32_t count = 0;
  uint8_t length = 0;
  Bytes bytes;  // the whole buffer after the SMI
  std::u16string Text(size_t at, size_t bytes_long) const {
    std::u16string out;
    for (size_t i = 0; i + 1 < bytes_long; i += 2) out += static_cast<char16_t>(bytes[at + i] | (bytes[at + i + 1] << 8));
    return out;
  }
  uint32_t Word(size_t at) const {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  }
};

class BootConfig : public ::testing::Test {
 protected:
  BootConfig() : board(WithRama()) {}
  void SetUp() override {
    ASSERT_EQ(board.smm().LoadModule("Brevane"), EFI_SUCCESS);
    ASSERT_EQ(board.smm().LoadModule("SetupNameTable"), EFI_SUCCESS);
    ASSERT_EQ(board.smm().LoadModule("BootConfigService"), EFI_SUCCESS);
    void* interface = nullptr;
    const EFI_GUID guid = SMM_VARIABLE_PROTOCOL_GUID;
    ASSERT_EQ(board.smm().SmmProtocols().Locate(&guid, nullptr, &interface), EFI_SUCCESS);
    variables = static_cast<SMM_VARIABLE_PROTOCOL*>(interface);
    rama = RamaFromDsdt();
    ASSERT_NE(rama, 0u);
  }

  // The value of Name (RAMA, ...) in the DSDT, as the OS reads it.
  uint64_t RamaFromDsdt() {
    const uint64_t dsdt = board.acpi().dsdt;
    const uint32_t length = board.machine().ReadPhys32(dsdt + 4);
    Bytes table(length);
    board.machine().ReadPhys(dsdt, table.data(), length);
    for (size_t i = 36; i + 9 < length; ++i)
      if (table[i] == 0x08 && std::memcmp(&table[i + 1], "RAMA", 4) == 0 && table[i + 5] == 0x0C) {
        uint32_t v;
        std::memcpy(&v, &table[i + 6], 4);
        return v;
      }
    return 0;
  }

  EFI_STATUS Set(const char16_t* name, const EFI_GUID& guid, const Bytes& data, uint32_t attributes = kNvBsRt) {
    return variables->SetVariable(name, &guid, attributes, data.size(), const_cast<uint8_t*>(data.data()));
  }
  Bytes Get(const char16_t* name, const EFI_GUID& guid) {
    uint8_t data[2048];
    UINTN size = sizeof data;
    if (variables->GetVariable(name, &guid, nullptr, &size, data) != EFI_SUCCESS) return {};
    return Bytes(data, data + size);
  }

  // A request as an ACPI method sends it: the 256 bytes, then SMI 0xDA.
  Answer Send(uint32_t command, uint16_t parameter, const Bytes& input = {}, size_t input_at = 18) {
    Bytes request(256, 0);
    std::memcpy(request.data(), &command, 4);
    std::memcpy(request.data() + 16, &parameter, 2);
    std::memcpy(request.data() + 128, "\xEE\xEE\xEE\xEE", 4);
    std::copy(input.begin(), input.end(), request.begin() + input_at);
    board.machine().WritePhys(rama, request.data(), request.size());
    board.machine().PortOut(0xB2, 0xDA, 1);
    Answer answer;
    answer.bytes.resize(256);
    board.machine().ReadPhys(rama, answer.bytes.data(), 256);
    answer.status = answer.Word(128);
    answer.count = answer.Word(4);
    answer.length = answer.bytes[132];
    return answer;
  }

  static Bytes Ucs2(const std::string& text) {
    Bytes out;
    for (char c : text) {
      out.push_back(static_cast<uint8_t>(c));
      out.push_back(0);
    }
    return out;
  }
  // Name requests: Parameter = the name's byte length, the name at 18.
  Answer SendNamed(uint32_t command, const std::string& name, const Bytes& value = {}) {
    Bytes input = Ucs2(name);
    const size_t value_at = (18 + input.size() + 3) / 4 * 4;
    input.resize(value_at - 18 + value.size(), 0);
    std::copy(value.begin(), value.end(), input.begin() + (value_at - 18));
    return Send(command, static_cast<uint16_t>(name.size() * 2), input);
  }

  sim::Board board;
  SMM_VARIABLE_PROTOCOL* variables = nullptr;
  uint64_t rama = 0;
};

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

}  // namespace
