// The "RAMB" mailbox handler of the board (SMI 0x90) over Brevane: field
// requests read and write real variables once Brevane runs; the defaults
// come from the board's firmware volume.
#include <gtest/gtest.h>

#include <cstring>

#include "firmware/variable_store/VariableInterfaces.h"
#include "sim/board/Board.h"
#include "sim/board/PlatformVariables.h"
#include "sim/oem/BoardVariables.h"

namespace {

const EFI_GUID kSmmVariableGuid = SMM_VARIABLE_PROTOCOL_GUID;

uint32_t Ramb(sim::Board& Board, uint32_t Command, const char16_t* Name, const sim::oem::VariableGuid& Guid,
              uint32_t Offset, uint32_t Size, uint32_t Data = 0) {
  uint8_t R[0x110] = {};
  const uint32_t Words[4] = {Offset, Size, Data, Command};
  std::memcpy(R, Words, 16);
  std::memcpy(R + 0x10, Guid.bytes.data(), 16);
  for (size_t I = 0; Name[I] != 0; ++I) std::memcpy(R + 0x20 + 2 * I, &Name[I], 2);
  const uint64_t At = Board.ramb().BufferAddress();
  Board.machine().WritePhys(At, R, sizeof R);
  Board.machine().PortOut(0xB2, 0x90, 1);
  uint32_t Out = 0;
  Board.machine().ReadPhys(At + 8, &Out, 4);
  return Out;
}

SMM_VARIABLE_PROTOCOL* Brevane(sim::Board& Board) {
  void* Interface = nullptr;
  Board.smm().SmmProtocols().Locate(&kSmmVariableGuid, nullptr, &Interface);
  return static_cast<SMM_VARIABLE_PROTOCOL*>(Interface);
}

TEST(RambOverBrevane, FieldRequestsReadAndWriteBrevanesVariables) {
  sim::Board Board;
  ASSERT_EQ(Board.smm().LoadModule("Brevane"), EFI_SUCCESS);
  ASSERT_TRUE(Board.firmware_variables().Served());
  SMM_VARIABLE_PROTOCOL* P = Brevane(Board);
  ASSERT_NE(P, nullptr);
  // The seeded variables reach Brevane as its defaults ("StdDefaults" from the firmware volume).
  EFI_GUID Guid;
  std::memcpy(&Guid, sim::oem::kZelkSetupGuid.bytes.data(), 16);
  uint8_t Data[0x40];
  UINTN Size = sizeof Data;
  UINT32 Attributes = 0;
  {
    const EFI_GUID D = {0x4599D26F, 0x1A11, 0x49B8, {0xB9, 0x1F, 0x85, 0x87, 0x45, 0xCF, 0xF8, 0x24}};
    UINTN S = 0;
    EXPECT_EQ(P->GetVariable(u"StdDefaults", &D, nullptr, &S, nullptr), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(S, Board.default_store().Image().size());
  }
  ASSERT_EQ(P->GetVariable(sim::oem::kAutoDetectDataName, &Guid, &Attributes, &Size, Data), EFI_SUCCESS);
  EXPECT_EQ(Size, sim::kAutoDetectDataSize);
  uint32_t Seeded = 0;
  std::memcpy(&Seeded, Data + sim::kAutoDetectMetricsLow, 4);
  EXPECT_EQ(Ramb(Board, 0x80000006, sim::oem::kAutoDetectDataName, sim::oem::kZelkSetupGuid, sim::kAutoDetectMetricsLow, 4),
            Seeded);
  // A field set through the mailbox is a write of the variable in Brevane's store.
  Ramb(Board, 0x80000007, sim::oem::kSetupLedDataName, sim::oem::kZelkSetupGuid, 3, 1, 0x5A);
  Size = sizeof Data;
  ASSERT_EQ(P->GetVariable(sim::oem::kSetupLedDataName, &Guid, &Attributes, &Size, Data), EFI_SUCCESS);
  EXPECT_EQ(Data[3], 0x5A);
  EXPECT_EQ(Attributes & EFI_VARIABLE_NON_VOLATILE, 1u);
  EXPECT_EQ(Ramb(Board, 0x80000006, sim::oem::kSetupLedDataName, sim::oem::kZelkSetupGuid, 3, 1), 0x5Au);
  // The board's in-memory store was not written: Brevane serves the mailbox now.
  EXPECT_NE(sim::VariableBytes(Board.variables(), sim::oem::kSetupLedDataName, sim::oem::kZelkSetupGuid, 3, 1), 0x5Au);
  // A missing variable reads as 0.
  EXPECT_EQ(Ramb(Board, 0x80000006, u"NoSuchVariable", sim::oem::kZelkSetupGuid, 0, 1, 0x77), 0u);
}

TEST(RambOverBrevane, DefaultsAreReadOnlyAndNotShadowedByVolatileVariables) {
  sim::Board Board;
  ASSERT_EQ(Board.smm().LoadModule("Brevane"), EFI_SUCCESS);
  SMM_VARIABLE_PROTOCOL* P = Brevane(Board);
  ASSERT_NE(P, nullptr);
  const EFI_GUID Defaults = {0x4599D26F, 0x1A11, 0x49B8, {0xB9, 0x1F, 0x85, 0x87, 0x45, 0xCF, 0xF8, 0x24}};
  EXPECT_EQ(P->SetVariable(u"StdDefaults", &Defaults, 3, 0, nullptr), EFI_WRITE_PROTECTED);
  EFI_GUID Guid;
  std::memcpy(&Guid, sim::oem::kZelkSetupGuid.bytes.data(), 16);
  uint8_t Data[0x40];
  UINTN Size = sizeof Data;
  ASSERT_EQ(P->GetVariable(sim::oem::kAutoDetectDataName, &Guid, nullptr, &Size, Data), EFI_SUCCESS);
  EXPECT_EQ(P->SetVariable(sim::oem::kAutoDetectDataName, &Guid, 2, Size, Data), EFI_INVALID_PARAMETER);
  // Equal to its default: nothing is stored, and the name is listed once (the
  // defaults store skips names the non-volatile store has).
  EXPECT_EQ(P->SetVariable(sim::oem::kAutoDetectDataName, &Guid, 3, Size, Data), EFI_SUCCESS);
  Data[0] ^= 0xFF;
  EXPECT_EQ(P->SetVariable(sim::oem::kAutoDetectDataName, &Guid, 3, Size, Data), EFI_SUCCESS);
  unsigned Listed = 0;
  char16_t Name[128] = {};
  EFI_GUID G{};
  for (;;) {
    UINTN NameSize = sizeof Name;
    if (P->GetNextVariableName(&NameSize, Name, &G) != EFI_SUCCESS) break;
    if (std::u16string(Name) == sim::oem::kAutoDetectDataName) ++Listed;
  }
  EXPECT_EQ(Listed, 1u);
  uint8_t Back[0x40];
  Size = sizeof Back;
  ASSERT_EQ(P->GetVariable(sim::oem::kAutoDetectDataName, &Guid, nullptr, &Size, Back), EFI_SUCCESS);
  EXPECT_EQ(Back[0], Data[0]);
}

}  // namespace
