// SetupNameTable started through its entry point on the SMM core and asked
// through its protocol, as BootConfigService asks it. The layout is checked
// against the rows other parts of the system rely on (offsets they read
// "Setup" at) and against the variable's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/setup_names/SetupItemTableProtocol.h"
#include "sim/machine/Machine.h"
#include "sim/smm/SmmCore.h"

namespace {

struct Board {
  explicit Board(const sim::smm::SmmCoreConfig& config = {}) : core(machine, config) {}
  sim::Machine machine;
  sim::smm::SmmCore core;

  SETUP_ITEM_TABLE_PROTOCOL* Start(EFI_STATUS* status = nullptr) {
    const EFI_STATUS s = core.LoadModule("SetupNameTable");
    if (status) *status = s;
    void* interface = nullptr;
    if (core.Smst()->SmmLocateProtocol(&gSetupItemTableProtocolGuid, nullptr, &interface) != EFI_SUCCESS) return nullptr;
    return static_cast<SETUP_ITEM_TABLE_PROTOCOL*>(interface);
  }

  EFI_STATUS Get(SETUP_ITEM_TABLE_PROTOCOL* p, UINT8 index, UINT16* count, const SETUP_ITEM_ENTRY** table) {
    EFI_STATUS status = EFI_NOT_STARTED;
    core.CallFirmware(reinterpret_cast<const void*>(p->GetSetupItemTable),
                      [&] { status = p->GetSetupItemTable(index, count, table); });
    return status;
  }
};

std::string NameOf(const SETUP_ITEM_ENTRY& entry) {
  return std::string(entry.Name, strnlen(entry.Name, sizeof entry.Name));
}

// Exact match on the name up to its terminator, as callers look questions up.
const SETUP_ITEM_ENTRY* Find(const SETUP_ITEM_ENTRY* table, UINT16 count, const char* name) {
  for (UINT16 i = 0; i < count; ++i)
    if (NameOf(table[i]) == name) return &table[i];
  return nullptr;
}

class SetupNameTable : public ::testing::Test {
 protected:
  void SetUp() override {
    protocol = board.Start(&status);
    ASSERT_NE(protocol, nullptr);
    ASSERT_EQ(board.Get(protocol, 0, &count, &table), EFI_SUCCESS);
    ASSERT_NE(table, nullptr);
  }
  Board board;
  EFI_STATUS status = EFI_NOT_STARTED;
  SETUP_ITEM_TABLE_PROTOCOL* protocol = nullptr;
  UINT16 count = 0;
  const SETUP_ITEM_ENTRY* table = nullptr;
};

TEST_F(SetupNameTable, TableZeroTilesTheSetupVariableInOffsetOrder) {
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_TRUE(board.core.Modules().back().resident);
  ASSERT_EQ(count, 323u);
  UINT64 next = 0, total = 0;
  size_t longest = 0;
  for (UINT16 i = 0; i < count; ++i) {
    const SETUP_ITEM_ENTRY& entry = table[i];
    EXPECT_EQ(entry.Offset, next) << NameOf(entry);
    EXPECT_TRUE(entry.Size == 1 || entry.Size == 2 || entry.Size == 4) << NameOf(entry);
    // Zero-terminated and zero-padded inside the 48-byte field.
    const size_t length = strnlen(entry.Name, sizeof entry.Name);
    ASSERT_LT(length, sizeof entry.Name);
    EXPECT_GT(length, 0u);
    for (size_t j = length; j < sizeof entry.Name; ++j) EXPECT_EQ(entry.Name[j], 0) << NameOf(entry);
    longest = std::max(longest, length);
    next = entry.Offset + entry.Size;
    total += entry.Size;
  }
  EXPECT_EQ(next, 363u);
  EXPECT_EQ(total, 363u);
  EXPECT_EQ(longest, 31u);
}

struct Row {
  const char* name;
  UINT64 offset, size;
};

// Rows the rest of the system relies on: first and last entries, the first
// two-byte question, the fast-boot toggle, the password policy switch, the
// four bytes the variable service overlays, the fTPM byte the update
// library's pre-check reads, the rollback byte the secure flash service
// falls back to, the array questions.
TEST_F(SetupNameTable, RowsOthersRelyOn) {
  const Row rows[] = {
      {"Numlock", 0, 1},
      {"FastBoot", 1, 1},
      {"FbDelayTime", 11, 2},
      {"SaveSetupProfileName[0]", 50, 2},
      {"SaveSetupProfileName[13]", 76, 2},
      {"NvLockSetupControl", 103, 1},
      {"AmdGopPlatformToDriverData1", 110, 4},
      {"AmdGopPlatformToDriverData6", 130, 4},
      {"CsmSupport", 188, 1},
      {"ZelkPT21SataClass", 200, 1},
      {"NvmeRaid", 201, 1},
      {"fTPMSwitch", 202, 1},
      {"PcieX16_1Setting", 205, 1},
      {"UmaFrameBufferSize", 216, 4},
      {"ReservedForImageRollbackSupport", 284, 1},
      {"IntelPcieLanOpRom", 362, 1},
  };
  for (const Row& row : rows) {
    const SETUP_ITEM_ENTRY* entry = Find(table, count, row.name);
    ASSERT_NE(entry, nullptr) << row.name;
    EXPECT_EQ(entry->Offset, row.offset) << row.name;
    EXPECT_EQ(entry->Size, row.size) << row.name;
  }
  EXPECT_EQ(NameOf(table[0]), "Numlock");
  EXPECT_EQ(NameOf(table[count - 1]), "IntelPcieLanOpRom");
  // The profile name is 14 consecutive two-byte elements, in index order.
  const SETUP_ITEM_ENTRY* first = Find(table, count, "SaveSetupProfileName[0]");
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(NameOf(first[i]), "SaveSetupProfileName[" + std::to_string(i) + "]");
    EXPECT_EQ(first[i].Offset, 50u + 2 * i);
  }
}

TEST_F(SetupNameTable, APrefixOfAnotherNameMatchesOnlyExactly) {
  const SETUP_ITEM_ENTRY* sha1 = Find(table, count, "Sha1");
  const SETUP_ITEM_ENTRY* supported = Find(table, count, "Sha1Supported");
  ASSERT_NE(sha1, nullptr);
  ASSERT_NE(supported, nullptr);
  EXPECT_NE(sha1->Offset, supported->Offset);
  EXPECT_EQ(Find(table, count, "Sha"), nullptr);
  EXPECT_EQ(Find(table, count, "numlock"), nullptr);
  // Names are unique: each one finds itself.
  for (UINT16 i = 0; i < count; ++i) EXPECT_EQ(Find(table, count, NameOf(table[i]).c_str()), &table[i]);
}

TEST_F(SetupNameTable, OtherTablesLeaveTheCallersValues) {
  for (UINT8 index : {1, 2, 3, 4, 5, 0xFF}) {
    UINT16 other_count = 0xBEEF;
    const SETUP_ITEM_ENTRY* other = reinterpret_cast<const SETUP_ITEM_ENTRY*>(0x1234);
    EXPECT_EQ(board.Get(protocol, index, &other_count, &other), EFI_SUCCESS) << int(index);
    EXPECT_EQ(other_count, 0xBEEF);
    EXPECT_EQ(other, reinterpret_cast<const SETUP_ITEM_ENTRY*>(0x1234));
  }
  EXPECT_EQ(board.Get(protocol, 0, nullptr, &table), EFI_INVALID_PARAMETER);
}

struct StartCase {
  const char* name;
  bool smm_base2, in_smm;
  bool error;
};

class SetupNameTableStart : public ::testing::TestWithParam<StartCase> {};

// Without SMM Base2 the binding fails and that is the entry status; outside
// SMM there is nowhere to publish an SMM protocol. Either way nothing is
// installed and the module is not resident.
TEST_P(SetupNameTableStart, PublishesOnlyInSmm) {
  sim::smm::SmmCoreConfig config;
  config.smm_base2 = GetParam().smm_base2;
  config.in_smm = GetParam().in_smm;
  Board board(config);
  EFI_STATUS status = EFI_SUCCESS;
  SETUP_ITEM_TABLE_PROTOCOL* p = board.Start(&status);
  EXPECT_EQ(EFI_ERROR(status), GetParam().error);
  EXPECT_EQ(p == nullptr, GetParam().error);
  EXPECT_EQ(board.core.Modules().back().resident, !GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Platforms, SetupNameTableStart,
                         ::testing::Values(StartCase{"InSmm", true, true, false},
                                           StartCase{"NoSmmBase2", false, true, true},
                                           StartCase{"NotInSmm", true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
