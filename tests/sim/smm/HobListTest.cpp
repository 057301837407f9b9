// The HOB list the core publishes: hand-off HOB first (boot mode at offset
// 12), GUID HOBs in order padded to 8 bytes, the end HOB last.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/machine/Machine.h"
#include "sim/smm/SmmCore.h"
#include "sim/machine/PhysRange.h"
#include "uefi/SharedGuids.h"

namespace {

// Each test fills a HOB builder, gets the finished list as bytes and walks it with fixed offsets
// and the lengths stored in it. The first goes through a whole core: it adds to the core's
// builder, publishes, finds the list by GUID in the system table and steps from HOB to HOB. The
// second needs no machine and reads what a standalone builder returns.
constexpr EFI_GUID kName = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST(HobList, LayoutAndPublication) {
  sim::Machine machine;
  sim::smm::SmmCore core(machine);
  core.Hobs().SetBootMode(BOOT_ON_FLASH_UPDATE);
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  core.Hobs().AddGuidHob(kName, data, sizeof data);
  core.Hobs().AddCarriedRecord(8, 1, {0xAA, 0xBB});
  core.PublishHobList();

  const EFI_SYSTEM_TABLE* st = core.SystemTable();
  void* list = nullptr;
  // The scan doesn't stop at a match, and list stays null if no entry carries the GUID, which the
  // null assertion below catches.
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i)
    if (std::memcmp(&st->ConfigurationTable[i].VendorGuid, &gEfiHobListGuid, 16) == 0)
      list = st->ConfigurationTable[i].VendorTable;
  ASSERT_EQ(list, core.HobList());
  ASSERT_NE(list, nullptr);
  const uint64_t pa = core.PhysicalAddress(list);
  EXPECT_TRUE(sim::IsOrdinaryMemory(machine, pa, 8));

  auto* bytes = static_cast<const uint8_t*>(list);
  const auto* handoff = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(list);
  EXPECT_EQ(handoff->Header.HobType, EFI_HOB_TYPE_HANDOFF);
  uint32_t boot_mode = 0;
  std::memcpy(&boot_mode, bytes + 12, 4);
  EXPECT_EQ(boot_mode, BOOT_ON_FLASH_UPDATE);

  // Steps by the length the hand-off HOB reports, as a consumer would, not by the size of the
  // struct.
  const auto* guid_hob = reinterpret_cast<const EFI_HOB_GUID_TYPE*>(bytes + handoff->Header.HobLength);
  EXPECT_EQ(guid_hob->Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(guid_hob->Header.HobLength, 32u);  // 24 + 5, padded to 8
  EXPECT_EQ(std::memcmp(&guid_hob->Name, &kName, 16), 0);
  EXPECT_EQ(std::memcmp(guid_hob + 1, data, sizeof data), 0);

  // The 32 is the padded length of the first GUID HOB, checked above.
  const auto* carried = reinterpret_cast<const EFI_HOB_GUID_TYPE*>(bytes + handoff->Header.HobLength + 32);
  EXPECT_EQ(std::memcmp(&carried->Name, &gCarriedDataHobGuid, 16), 0);
  const auto* header = reinterpret_cast<const CARRIED_DATA_HEADER*>(carried + 1);
  // Stored little-endian, 0x50414548 is the bytes 48 45 41 50, which spell HEAP; the next check
  // reads the same field as text.
  EXPECT_EQ(header->Signature, 0x50414548u);
  EXPECT_EQ(std::memcmp(carried + 1, "HEAP", 4), 0);
  EXPECT_EQ(header->Size, 2u);
  EXPECT_EQ(header->Type, 8);
  EXPECT_EQ(header->Carry, 1);

  const auto* end = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(reinterpret_cast<const uint8_t*>(carried) +
                                                                    carried->Header.HobLength);
  EXPECT_EQ(end->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
  // The hand-off field holds a physical address and points at the end HOB itself, not past it.
  EXPECT_EQ(handoff->EfiEndOfHobList, core.PhysicalAddress(end));
}

TEST(HobList, PlatformKeyLayout) {
  sim::smm::HobListBuilder hobs;
  const EFI_GUID algorithm = {0xA7717414, 0xC616, 0x4977, {0x94, 0x20, 0x84, 0x47, 0x12, 0xA7, 0x35, 0xBF}};
  hobs.AddPlatformKey(algorithm, {0x01, 0x02, 0x03});
  const auto list = hobs.Build(0);
  // hob points into list, so list has to stay alive for the checks.
  const uint8_t* hob = list.data() + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  EXPECT_EQ(std::memcmp(hob + 24, &algorithm, 16), 0);
  uint32_t length = 0;
  // The length field sits right before the key: bytes 48 to 51 hold 3, so the key fills 52 to 54.
  std::memcpy(&length, hob + 48, 4);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(hob[52], 0x01);
  EXPECT_EQ(hob[54], 0x03);
}

}  // namespace
