// Start-up details: the pre-memory-phase variables, the boot-time copies
// when their layout does not match, and a store image written from outside
// (a firmware update) found by the health check before the next write.
#include <cstring>

#include "VariableBoard.h"
#include "firmware/variable_store/store/VarStore.h"
#include "sim/board/Board.h"
#include "sim/machine/FlashLayout.h"

namespace var_test {
namespace {

const EFI_GUID kPeiHob = PEI_VARIABLE_HOB_GUID;
const EFI_GUID kPei = {0x01368881, 0xC4AD, 0x4B1D, {0xB6, 0x31, 0xD5, 0x7A, 0x8E, 0xC8, 0xDB, 0x6B}};
const EFI_GUID kSecureBootSetup = {0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15}};

// HOB data from offset 24: L (16 bits), GUID, L bytes beginning with the UCS-2 name.
Bytes PeiEntry(const std::u16string& Name, const EFI_GUID& Guid, const Bytes& Value) {
  Bytes Payload((Name.size() + 1) * 2);
  std::memcpy(Payload.data(), Name.c_str(), Payload.size());
  Payload.insert(Payload.end(), Value.begin(), Value.end());
  Bytes E(2 + 16);
  const uint16_t L = (uint16_t)Payload.size();
  std::memcpy(E.data(), &L, 2);
  std::memcpy(E.data() + 2, &Guid, 16);
  E.insert(E.end(), Payload.begin(), Payload.end());
  return E;
}

TEST(StartUp, PreMemoryVariablesArePackedIntoUlxPeiVarStrAndLocked) {
  VariableBoard Board;
  const Bytes A = PeiEntry(u"First", kVendor, Text("one")), B = PeiEntry(u"Second", kVendor, Text("two"));
  Board.core->Hobs().AddGuidHob(kPeiHob, A);
  Board.core->Hobs().AddGuidHob(kPeiHob, B);
  Board.core->Hobs().AddGuidHob(kPeiHob, A);  // the same name and GUID again: packed once
  ASSERT_EQ(Board.Start(), EFI_SUCCESS);
  Bytes D;
  uint32_t Attributes = 0;
  ASSERT_EQ(Board.Get(u"UlxPeiVarStr", kPei, &D, &Attributes), EFI_SUCCESS);
  EXPECT_EQ(Attributes, 3u);
  Bytes Expected = {2, 0};
  Expected.insert(Expected.end(), A.begin(), A.end());
  Expected.insert(Expected.end(), B.begin(), B.end());
  EXPECT_EQ(D, Expected);
  Board.SignalReadyToLock();
  EXPECT_EQ(Board.CommSet(u"UlxPeiVarStr", kPei, 3, Text("x")), EFI_WRITE_PROTECTED);
}

TEST(StartUp, BootTimeCopiesOfAnotherLayoutAreMarkedUntrusted) {
  sim::oem::BootVariableDriverOptions Boot;
  Boot.nv_size = 0x10000;  // not the size of Brevane's store
  VariableBoard Board({}, Boot);
  ASSERT_EQ(Board.Start(), EFI_SUCCESS);
  EXPECT_EQ(Board.boot->SyncFlags()[0], 1);
  EXPECT_EQ(Board.boot->SyncFlags()[1], 0);
  ASSERT_EQ(Board.CommSet(u"After", kVendor, 3, Text("a")), EFI_SUCCESS);
  EXPECT_EQ(Board.boot->ReadCopy(u"After", kVendor), std::nullopt);
}

TEST(StartUp, SyncRefreshesOnlyTheCopyOfTheStoreWritten) {
  VariableBoard Board;
  ASSERT_EQ(Board.Start(), EFI_SUCCESS);
  Board.boot->SyncFlags()[1] = 0;
  ASSERT_EQ(Board.CommSet(u"Nv", kVendor, 3, Text("n")), EFI_SUCCESS);
  EXPECT_EQ(Board.boot->SyncFlags()[1], SYNC_NV_REFRESHED);
  Board.boot->SyncFlags()[1] = 0;
  ASSERT_EQ(Board.CommSet(u"Vol", kVendor, 2, Text("v")), EFI_SUCCESS);
  EXPECT_EQ(Board.boot->SyncFlags()[1], SYNC_VOLATILE_REFRESHED);
  EXPECT_EQ(Board.boot->ReadCopy(u"Vol", kVendor), Text("v"));
  Board.boot->SyncFlags()[1] = 0;
  EXPECT_EQ(Board.CommSet(u"Failing", kVendor, 0x80, Text("f")), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Board.boot->SyncFlags()[1], 0);  // refused requests refresh nothing
}

TEST(StartUp, AnAreaDeliveredFromOutsideIsTakenWithTheProtectedVariablesCarried) {
  sim::Board Board;
  ASSERT_EQ(Board.smm().LoadModule("Brevane"), EFI_SUCCESS);
  void* I = nullptr;
  const EFI_GUID SmmVariable = SMM_VARIABLE_PROTOCOL_GUID;
  Board.smm().SmmProtocols().Locate(&SmmVariable, nullptr, &I);
  auto* P = static_cast<SMM_VARIABLE_PROTOCOL*>(I);
  ASSERT_NE(P, nullptr);
  // "SecureBootSetup" is written by the administrator ("SystemAccess" 0, attributes 2).
  const EFI_GUID SystemAccess = {0xE770BB69, 0xBCB4, 0x4D04, {0x9E, 0x97, 0x23, 0xFF, 0x94, 0x56, 0xFE, 0xAC}};
  UINT8 Admin = 0;
  ASSERT_EQ(P->SetVariable(u"SystemAccess", &SystemAccess, 2, 1, &Admin), EFI_SUCCESS);
  ASSERT_EQ(P->SetVariable(u"SecureBootSetup", &kSecureBootSetup, 3, 7, (void*)"secure!"), EFI_SUCCESS);
  ASSERT_EQ(P->SetVariable(u"Ordinary", &kVendor, 3, 3, (void*)"old"), EFI_SUCCESS);
  // A firmware update writes a complete area into the area not in use, as delivered (0x07).
  sim::FlashPart& Flash = Board.machine().Flash();
  const uint32_t Main = sim::flash::FindRegion("NVRAM")->offset, Backup = sim::flash::FindRegion("NVRAM_BACKUP")->offset;
  const bool MainActive = AreaState(Flash.Data() + Main, 0x20000) == 0x0F;
  Bytes Area(0x20000, 0xFF);
  const UINTN Records = AreaWriteHeader(Area.data(), Area.size(), AREA_STORED_DELIVERED);
  NVRAM_STORE Store;
  StoreInit(&Store, Area.data(), Area.size(), Records, STORE_PROP_NON_VOLATILE, &gMemoryStoreOps, nullptr);
  NVAR_WRITE W{};
  W.Name = u"FromUpdate";
  W.Guid = &kVendor;
  W.Attributes = 3;
  W.Data = "new";
  W.DataSize = 3;
  ASSERT_EQ(WriteNewRecord(&Store, &W), EFI_SUCCESS);
  const uint32_t Target = MainActive ? Backup : Main;
  Flash.Erase(Target, 0x20000);
  Flash.Load(Target, Area.data(), (uint32_t)Area.size());
  // The next write finds the delivered area, takes it, carries the protected variables, then writes.
  ASSERT_EQ(P->SetVariable(u"Written", &kVendor, 3, 1, (void*)"w"), EFI_SUCCESS);
  UINTN Size = 16;
  uint8_t Buffer[16];
  EXPECT_EQ(P->GetVariable(u"FromUpdate", &kVendor, nullptr, &Size, Buffer), EFI_SUCCESS);
  Size = 16;
  EXPECT_EQ(P->GetVariable(u"SecureBootSetup", &kSecureBootSetup, nullptr, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Buffer, "secure!", 7), 0);
  Size = 16;
  EXPECT_EQ(P->GetVariable(u"Ordinary", &kVendor, nullptr, &Size, Buffer), EFI_NOT_FOUND);
  Size = 16;
  EXPECT_EQ(P->GetVariable(u"Written", &kVendor, nullptr, &Size, Buffer), EFI_SUCCESS);
  // No area is left in the delivered state.
  EXPECT_NE(AreaState(Flash.Data() + Main, 0x20000), 0x07);
  EXPECT_NE(AreaState(Flash.Data() + Backup, 0x20000), 0x07);
  EXPECT_EQ(Flash.SetBitAttemptCount(), 0u);
}

}  // namespace
}  // namespace var_test
