// The platform flash protocols and the DXE memory-space service as a module
// finds them: through the SMM core's protocol database and the system
// configuration table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/machine/FlashLayout.h"
#include "sim/machine/Machine.h"
#include "sim/machine/PhysRange.h"
#include "sim/smm/SmmCore.h"
#include "uefi/DxeServices.h"
#include "uefi/PlatformFlash.h"

namespace {

// Both protocol pointers belong to the core and act on the machine's one flash part. Part() shows
// the raw contents, so a test can check a protocol's effect without going through it.
struct FlashProtocols : ::testing::Test {
  sim::Machine machine;
  sim::smm::SmmCore core{machine};
  PLATFORM_FLASH_PROTOCOL* flash = nullptr;
  FLASH_SERVICE_PROTOCOL* service = nullptr;

  // The lookups are in SetUp because the fatal assertions return from the function, which a
  // constructor doesn't allow.
  void SetUp() override {
    void* interface = nullptr;
    ASSERT_EQ(core.SmmProtocols().Locate(&gPlatformFlashProtocolGuid, nullptr, &interface), EFI_SUCCESS);
    flash = static_cast<PLATFORM_FLASH_PROTOCOL*>(interface);
    ASSERT_EQ(core.SmmProtocols().Locate(&gFlashServiceProtocolGuid, nullptr, &interface), EFI_SUCCESS);
    service = static_cast<FLASH_SERVICE_PROTOCOL*>(interface);
  }
  const uint8_t* Part() { return machine.Flash().Data(); }
};

TEST_F(FlashProtocols, WritesNeedWriteEnableAndReadBackThroughBothForms) {
  EXPECT_EQ(flash->BlockSize, 4096u);
  EXPECT_EQ(flash->FlashSize, sim::flash::kFlashSize);
  uint8_t data[32];
  for (unsigned i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(flash->Write(0xFFBE0000, sizeof data, data), EFI_ACCESS_DENIED);
  EXPECT_EQ(flash->Erase(0xFFBE0000, 4096), EFI_ACCESS_DENIED);
  ASSERT_EQ(flash->DeviceWriteEnable(), EFI_SUCCESS);
  // The window starts at 0xFE000000, so 0xFFBE0000 is flash offset 0x1BE0000.
  EXPECT_EQ(flash->Write(0xFFBE0000, sizeof data, data), EFI_SUCCESS);  // window address
  EXPECT_EQ(std::memcmp(Part() + 0x1BE0000, data, sizeof data), 0);
  uint8_t back[32] = {};
  EXPECT_EQ(flash->Read(0x1BE0000, sizeof back, back), EFI_SUCCESS);  // flash offset
  EXPECT_EQ(std::memcmp(back, data, sizeof data), 0);
  std::memset(back, 0, sizeof back);
  // The high window starts at 0xFD00000000, so this is the same offset by a third form.
  EXPECT_EQ(service->Read(0xFD01BE0000ull, sizeof back, back), EFI_SUCCESS);  // high window
  EXPECT_EQ(std::memcmp(back, data, sizeof data), 0);
  // Writing over programmed bytes cannot set bits: the part keeps old AND new.
  uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // Bytes 1 to 4 hold 7, 14, 21 and 28. Programming 0xFF over them leaves them as they were, so
  // the write can't deliver what was asked and reports an error.
  EXPECT_EQ(flash->Write(0xFFBE0001, 4, ones), EFI_DEVICE_ERROR);
  EXPECT_GT(machine.Flash().SetBitAttemptCount(), 0u);
  // One byte at 0x10 into the block erases all of it, which is why offset 0 reads 0xFF next.
  EXPECT_EQ(flash->Erase(0xFFBE0010, 1), EFI_SUCCESS);  // the whole block
  EXPECT_EQ(Part()[0x1BE0000], 0xFF);
  EXPECT_EQ(flash->DeviceWriteDisable(), EFI_SUCCESS);
  // Disabling writes that are already disabled is an error, not a no-op.
  EXPECT_EQ(flash->DeviceWriteDisable(), EFI_NOT_READY);
  EXPECT_EQ(flash->Write(0xFFBE0000, 1, data), EFI_ACCESS_DENIED);
}

TEST_F(FlashProtocols, UpdateRewritesOnlyTheRangeInItsBlocks) {
  std::vector<uint8_t> image(0x3000);
  // Mixing in the high byte makes neighbouring 256-byte stretches differ, so data put back at the
  // wrong offset shows.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i ^ (i >> 8));
  machine.Flash().Load(0x100000, image.data(), image.size());
  std::vector<uint8_t> patch(0x1100, 0x3C);
  flash->DeviceWriteEnable();
  // The patch covers 0xF80 to 0x207F of the image: the end of the first block, all of the second
  // and the start of the third. The bytes around it in the outer blocks must survive the erase.
  ASSERT_EQ(flash->Update(0xFE100F80, patch.size(), patch.data()), EFI_SUCCESS);
  for (uint32_t i = 0; i < image.size(); ++i) {
    const bool patched = i >= 0xF80 && i < 0xF80 + 0x1100;
    ASSERT_EQ(Part()[0x100000 + i], patched ? 0x3C : image[i]) << std::hex << i;
  }
  // The three blocks are erased in one operation.
  EXPECT_EQ(machine.Flash().Totals().erases, 1u);
  flash->DeviceWriteDisable();
}

TEST_F(FlashProtocols, RefusesAddressesOutsideEveryForm) {
  // Writes are enabled so that the refusals below come from the address, not from write
  // protection.
  flash->DeviceWriteEnable();
  uint8_t byte = 0;
  struct Case {
    UINTN address, length;
  } cases[] = {
      {0x2000000, 1},          // just past the part as an offset
      {0x1FFFFFF, 2},          // runs past the part
      {0xFDFFFFFF, 1},         // below the low window
      {0xFFFFFFFF, 2},         // runs past 4 GiB
      {0xFD02000000ull, 1},    // past the high window
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flash->Read(c.address, c.length, &byte), EFI_INVALID_PARAMETER) << std::hex << c.address;
    EXPECT_EQ(flash->Erase(c.address, c.length), EFI_INVALID_PARAMETER) << std::hex << c.address;
    EXPECT_EQ(flash->Write(c.address, c.length, &byte), EFI_INVALID_PARAMETER) << std::hex << c.address;
  }
  EXPECT_EQ(flash->Read(0, 4, nullptr), EFI_INVALID_PARAMETER);
  // Every refusal must come before the part is touched, including the range whose first byte is
  // valid.
  EXPECT_EQ(machine.Flash().Operations(), 0u);
}

// Stands in for a module's hook; its status is one the board's own erase doesn't give in this
// test.
EFI_STATUS EFIAPI RefuseErase(UINTN, UINTN) { return EFI_WRITE_PROTECTED; }

// A module that hooks the slots is gone after UnloadAll: the board's own
// operations are back and writes are disabled again.
TEST_F(FlashProtocols, UnloadRestoresTheSlots) {
  flash->DeviceWriteEnable();
  flash->Erase = RefuseErase;
  EXPECT_EQ(flash->Erase(0, 4096), EFI_WRITE_PROTECTED);
  core.UnloadAll();
  void* interface = nullptr;
  // The protocol is looked up afresh, since UnloadAll rebuilds what the old pointer referred to.
  ASSERT_EQ(core.SmmProtocols().Locate(&gPlatformFlashProtocolGuid, nullptr, &interface), EFI_SUCCESS);
  auto* again = static_cast<PLATFORM_FLASH_PROTOCOL*>(interface);
  // Access denied, not write protected, shows two things at once: the hook is gone and writes are
  // disabled again.
  EXPECT_EQ(again->Erase(0, 4096), EFI_ACCESS_DENIED);
  again->DeviceWriteEnable();
  EXPECT_EQ(again->Erase(0, 4096), EFI_SUCCESS);
}

// Finds the table by comparing GUID bytes, as a module would; null when there is no such entry.
EFI_DXE_SERVICES* FindDxeServices(EFI_SYSTEM_TABLE* st) {
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i)
    if (std::memcmp(&st->ConfigurationTable[i].VendorGuid, &gEfiDxeServicesTableGuid, sizeof(EFI_GUID)) == 0)
      return static_cast<EFI_DXE_SERVICES*>(st->ConfigurationTable[i].VendorTable);
  return nullptr;
}

TEST_F(FlashProtocols, MemorySpaceDescriptorsComeFromTheMemoryMap) {
  EFI_DXE_SERVICES* dxe = FindDxeServices(core.SystemTable());
  ASSERT_NE(dxe, nullptr);
  EXPECT_EQ(dxe->Hdr.Signature, DXE_SERVICES_SIGNATURE);
  EXPECT_EQ(dxe->GetMemorySpaceDescriptor(0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(dxe->AddMemorySpace(), EFI_UNSUPPORTED);
  // The window that holds both variable areas.
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR main{}, backup{};
  ASSERT_EQ(dxe->GetMemorySpaceDescriptor(0xFFBE0000, &main), EFI_SUCCESS);
  ASSERT_EQ(dxe->GetMemorySpaceDescriptor(0xFFBC0000, &backup), EFI_SUCCESS);
  EXPECT_EQ(main.GcdMemoryType, EfiGcdMemoryTypeMemoryMappedIo);
  // Equal bases mean that one descriptor covers both areas; the bounds below require it to span
  // 0xFFBC0000 up to 0xFFC00000.
  EXPECT_EQ(main.BaseAddress, backup.BaseAddress);
  EXPECT_LE(main.BaseAddress, 0xFFBC0000u);
  EXPECT_GE(main.BaseAddress + main.Length, 0xFFC00000u);
  struct Case {
    EFI_PHYSICAL_ADDRESS address;
    EFI_GCD_MEMORY_TYPE type;
  } cases[] = {
      {0x100000, EfiGcdMemoryTypeSystemMemory},
      {sim::layout::kSmramBase, EfiGcdMemoryTypeReserved},
      {sim::layout::kReservedMemoryBase, EfiGcdMemoryTypeReserved},
      {sim::layout::kChipsetAcpiMmioBase, EfiGcdMemoryTypeMemoryMappedIo},
      {0x90000000, EfiGcdMemoryTypeNonExistent},
  };
  // A gap in the map also gets a descriptor, of type nonexistent. Whatever the type, the range
  // must contain the address, with its end exclusive.
  for (const auto& c : cases) {
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
    ASSERT_EQ(dxe->GetMemorySpaceDescriptor(c.address, &d), EFI_SUCCESS);
    EXPECT_EQ(d.GcdMemoryType, c.type) << std::hex << c.address;
    EXPECT_LE(d.BaseAddress, c.address);
    EXPECT_GT(d.BaseAddress + d.Length, c.address);
  }
}

// The secure flash service's buffers: reserved-memory pages outside SMRAM.
TEST_F(FlashProtocols, ReservedPagesHoldTheImageBufferMailboxAndDigests) {
  EFI_BOOT_SERVICES* bs = core.BootServices();
  EFI_PHYSICAL_ADDRESS image = 0, mailbox = 0, digests = 0;
  // 8193 pages are 0x2001000 bytes: 32 MiB and one page more.
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiReservedMemoryType, 8193, &image), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiReservedMemoryType, 1, &mailbox), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiReservedMemoryType, 0x40, &digests), EFI_SUCCESS);
  for (auto [pa, size] : {std::pair{image, 0x2001000ull}, {mailbox, 0x1000ull}, {digests, 0x40000ull}}) {
    EXPECT_EQ(machine.FindMemoryRange(pa).kind, sim::layout::MemoryKind::kReserved);
    EXPECT_TRUE(machine.TouchesReserved(pa, size));
    EXPECT_EQ(sim::ClassifyPhysRange(machine, pa, size), sim::PhysRangeKind::kMemory);  // outside SMRAM
  }
  void* pool = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 64, &pool), EFI_SUCCESS);
  // The counterexample: ordinary pool memory must not count as reserved, or the checks above would
  // prove nothing.
  EXPECT_FALSE(machine.TouchesReserved(core.PhysicalAddress(pool), 64));
  EXPECT_EQ(bs->FreePages(image, 8193), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(pool), EFI_SUCCESS);
}

}  // namespace
