// The SMST and boot services as a driver calls them: SMRAM pool and pages,
// the SMRAM map, protocol databases with notifications, configuration tables.
#include <gtest/gtest.h>

#include "sim/machine/Machine.h"
#include "sim/smm/SmmCore.h"
#include "sim/machine/PhysRange.h"
#include "uefi/SmmAccess2.h"
#include "uefi/SmmBase2.h"

namespace {

// Each test calls the services through the table pointers a driver would hold, then checks the
// result against the simulated machine or the core's own allocators and databases. A fresh machine
// and core come with each test, so handles, blocks and tables don't carry over; the static call
// records do, and the tests reset them first. Two made-up GUIDs stand for protocols and tables
// that the core doesn't install itself.
constexpr EFI_GUID kGuidA = {0xAAAAAAAA, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kGuidB = {0xBBBBBBBB, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

// Members are initialised in the order they are declared: the core needs the machine, and both
// table pointers come from the core. Reordering them would use a member before it exists.
struct SmmServices : ::testing::Test {
  sim::Machine machine;
  sim::smm::SmmCore core{machine};
  EFI_SMM_SYSTEM_TABLE2* smst = core.Smst();
  EFI_BOOT_SERVICES* bs = core.BootServices();
};

TEST_F(SmmServices, PoolAndPagesComeFromSmram) {
  void* block = nullptr;
  ASSERT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, 200, &block), EFI_SUCCESS);
  const uint64_t pa = core.PhysicalAddress(block);
  EXPECT_TRUE(sim::IsWhollyInsideSmram(machine, pa, 200));
  // Index 199 is the last byte of the block, so the fill is seen to reach its end.
  EXPECT_EQ(static_cast<uint8_t*>(block)[199], 0xAF);  // not zeroed
  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ(smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 3, &pages), EFI_SUCCESS);
  EXPECT_EQ(pages % 4096, 0u);
  EXPECT_TRUE(sim::IsWhollyInsideSmram(machine, pages, 3 * 4096));
  // The refused call must leave all three pages allocated, or the correct free on the next line
  // would fail.
  EXPECT_EQ(smst->SmmFreePages(pages, 2), EFI_NOT_FOUND);  // not as allocated
  EXPECT_EQ(smst->SmmFreePages(pages, 3), EFI_SUCCESS);
  EXPECT_EQ(smst->SmmFreePool(block), EFI_SUCCESS);
  EXPECT_EQ(smst->SmmFreePool(block), EFI_INVALID_PARAMETER);  // twice
  // The memory type is the reason for the refusal: 16 bytes would fit, but SMM pool doesn't hand
  // out boot-services memory.
  EXPECT_EQ(smst->SmmAllocatePool(EfiBootServicesData, 16, &block), EFI_INVALID_PARAMETER);
  // Zero live blocks shows that the failed frees and the refused type left nothing behind.
  EXPECT_EQ(core.SmramPool().LiveBlocks(), 0u);
}

TEST_F(SmmServices, BootPoolIsOutsideSmram) {
  void* block = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiACPIMemoryNVS, 256, &block), EFI_SUCCESS);
  const uint64_t pa = core.PhysicalAddress(block);
  EXPECT_GE(pa, sim::layout::kBootPoolBase);
  EXPECT_LT(pa, sim::layout::kBootPoolBase + sim::layout::kBootPoolSize);
  EXPECT_TRUE(sim::IsOrdinaryMemory(machine, pa, 256));
  // block is an address the SMM pool never gave out. The refusal must not touch it, since the boot
  // services free it next.
  EXPECT_EQ(smst->SmmFreePool(block), EFI_INVALID_PARAMETER);  // not SMM pool
  EXPECT_EQ(bs->FreePool(block), EFI_SUCCESS);
}

// Both tables hand out pages by the same rules, each from its own range.
TEST_F(SmmServices, PageRulesAreTheSameForBootAndSmmPages) {
  // One row per table: its page functions, a memory type it accepts and the allocator behind it.
  // The allocator is held by reference, so its live count follows the calls made in the loop.
  struct Table {
    const char* name;
    EFI_ALLOCATE_PAGES allocate;
    EFI_FREE_PAGES free;
    EFI_MEMORY_TYPE type;
    sim::smm::RegionAllocator& pool;
  } const tables[] = {
      {"boot", bs->AllocatePages, bs->FreePages, EfiBootServicesData, core.BootPool()},
      {"smm", smst->SmmAllocatePages, smst->SmmFreePages, EfiRuntimeServicesData, core.SmramPool()},
  };
  for (const Table& t : tables) {
    SCOPED_TRACE(t.name);
    EFI_PHYSICAL_ADDRESS pa = 0;
    EXPECT_EQ(t.allocate(AllocateAnyPages, t.type, 0, &pa), EFI_INVALID_PARAMETER);
    // With a 64-bit UINTN this is 2^63 - 1 pages; times 4096 it would wrap to 0xFFFFFFFFFFFFF000,
    // so the count has to be checked before it is multiplied.
    EXPECT_EQ(t.allocate(AllocateAnyPages, t.type, ~UINTN{0} / 2, &pa), EFI_INVALID_PARAMETER);  // no wrap
    EXPECT_EQ(t.allocate(AllocateAnyPages, t.type, 1, nullptr), EFI_INVALID_PARAMETER);
    // For AllocateAddress, pa is an input as well: it names the wanted address, here 16 bytes past
    // a page boundary.
    pa = t.pool.Base() + 0x10;
    EXPECT_EQ(t.allocate(AllocateAddress, t.type, 1, &pa), EFI_INVALID_PARAMETER);  // not page-aligned
    // Takes the pages at offsets 0x3000 and 0x4000. The failed call that follows must leave pa as
    // it is, because the frees below still use it.
    pa = t.pool.Base() + 0x3000;
    ASSERT_EQ(t.allocate(AllocateAddress, t.type, 2, &pa), EFI_SUCCESS);
    EXPECT_EQ(t.allocate(AllocateAddress, t.type, 1, &pa), EFI_NOT_FOUND);  // taken
    // A separate variable keeps pa intact. The limit is the pool's first byte, and even the lowest
    // page ends above that.
    EFI_PHYSICAL_ADDRESS below = t.pool.Base();  // nothing free ends this low
    EXPECT_EQ(t.allocate(AllocateMaxAddress, t.type, 1, &below), EFI_NOT_FOUND);
    EXPECT_EQ(t.pool.LiveBlocks(), 1u);  // the refused block went back
    // A misaligned address is an invalid parameter, while an aligned one with the wrong page count
    // is simply not found. The zero and the huge count below are of the second kind.
    EXPECT_EQ(t.free(pa + 0x10, 2), EFI_INVALID_PARAMETER);
    EXPECT_EQ(t.free(pa, 0), EFI_NOT_FOUND);
    EXPECT_EQ(t.free(pa, ~UINTN{0}), EFI_NOT_FOUND);
    EXPECT_EQ(t.free(pa, 2), EFI_SUCCESS);
    EXPECT_EQ(t.pool.LiveBlocks(), 0u);
  }
}

TEST_F(SmmServices, Access2ReportsTheSmramMap) {
  void* interface = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&gEfiSmmAccess2ProtocolGuid, nullptr, &interface), EFI_SUCCESS);
  auto* access = static_cast<EFI_SMM_ACCESS2_PROTOCOL*>(interface);
  UINTN size = 0;
  // The usual two-call pattern: with size 0 the call fails but stores the size it needs, and the
  // second call fills the buffer.
  ASSERT_EQ(access->GetCapabilities(access, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  // This has to be an assertion that stops the test, because the array below has room for just two
  // descriptors.
  ASSERT_EQ(size, 2 * sizeof(EFI_SMRAM_DESCRIPTOR));
  EFI_SMRAM_DESCRIPTOR map[2];
  ASSERT_EQ(access->GetCapabilities(access, &size, map), EFI_SUCCESS);
  // The three checks together show that the two descriptors cover SMRAM from its base to its end,
  // with no gap or overlap between them.
  EXPECT_EQ(map[0].PhysicalStart, machine.SmramBase());
  EXPECT_EQ(map[1].PhysicalStart + map[1].PhysicalSize, machine.SmramBase() + machine.SmramSize());
  EXPECT_EQ(map[0].PhysicalStart + map[0].PhysicalSize, map[1].PhysicalStart);
}

TEST_F(SmmServices, Base2GivesTheSmst) {
  void* interface = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&gEfiSmmBase2ProtocolGuid, nullptr, &interface), EFI_SUCCESS);
  auto* base2 = static_cast<EFI_SMM_BASE2_PROTOCOL*>(interface);
  EFI_SMM_SYSTEM_TABLE2* found = nullptr;
  EXPECT_EQ(base2->GetSmstLocation(base2, &found), EFI_SUCCESS);
  EXPECT_EQ(found, smst);
  EXPECT_EQ(found->Hdr.Signature, SMM_SMST_SIGNATURE);
  // Starts as FALSE, so the TRUE below can only come from the call.
  BOOLEAN in_smm = FALSE;
  EXPECT_EQ(base2->InSmm(base2, &in_smm), EFI_SUCCESS);
  EXPECT_TRUE(in_smm);
}

// Records each notification. The callback gets no context pointer, so the list has to be static;
// it outlives a test, and a test that uses it must clear it first.
struct Notified {
  static inline std::vector<std::pair<void*, EFI_HANDLE>> calls;
  static EFI_STATUS EFIAPI Fn(CONST EFI_GUID*, VOID* interface, EFI_HANDLE handle) {
    calls.emplace_back(interface, handle);
    return EFI_SUCCESS;
  }
};

TEST_F(SmmServices, SmmDatabaseNotifiesLaterInstalls) {
  Notified::calls.clear();
  int early = 1, late = 2;
  EFI_HANDLE h1 = nullptr;
  ASSERT_EQ(smst->SmmInstallProtocolInterface(&h1, &kGuidA, EFI_NATIVE_INTERFACE, &early), EFI_SUCCESS);
  void* registration = nullptr;
  ASSERT_EQ(smst->SmmRegisterProtocolNotify(&kGuidA, Notified::Fn, &registration), EFI_SUCCESS);
  EXPECT_TRUE(Notified::calls.empty());  // not for what is already there
  // A null handle asks the install to create one and store it here; the notification must report
  // that same handle.
  EFI_HANDLE h2 = nullptr;
  ASSERT_EQ(smst->SmmInstallProtocolInterface(&h2, &kGuidA, EFI_NATIVE_INTERFACE, &late), EFI_SUCCESS);
  ASSERT_EQ(Notified::calls.size(), 1u);
  EXPECT_EQ(Notified::calls[0].first, &late);
  EXPECT_EQ(Notified::calls[0].second, h2);
  // A GUID a handle carries already is refused; another one is fine.
  EXPECT_EQ(smst->SmmInstallProtocolInterface(&h2, &kGuidA, EFI_NATIVE_INTERFACE, &late), EFI_INVALID_PARAMETER);
  EXPECT_EQ(smst->SmmInstallProtocolInterface(&h2, &kGuidB, EFI_NATIVE_INTERFACE, &late), EFI_SUCCESS);
  void* found = nullptr;
  EXPECT_EQ(smst->SmmLocateProtocol(&kGuidA, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &early);  // install order
  EXPECT_EQ(smst->SmmHandleProtocol(h2, &kGuidA, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &late);
  // Unregister, then uninstall.
  ASSERT_EQ(smst->SmmRegisterProtocolNotify(&kGuidA, nullptr, &registration), EFI_SUCCESS);
  // Together with the reinstall on a new handle this moves early behind late in install order,
  // which is why the last SMM lookup finds late. The call count stays at 1 because the
  // notification is already unregistered.
  EXPECT_EQ(smst->SmmUninstallProtocolInterface(h1, &kGuidA, &early), EFI_SUCCESS);
  EFI_HANDLE h3 = nullptr;
  smst->SmmInstallProtocolInterface(&h3, &kGuidA, EFI_NATIVE_INTERFACE, &early);
  EXPECT_EQ(Notified::calls.size(), 1u);
  EXPECT_EQ(smst->SmmLocateProtocol(&kGuidA, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &late);
  // The boot-time database is another one.
  EXPECT_EQ(bs->LocateProtocol(&kGuidA, nullptr, &found), EFI_NOT_FOUND);
}

// Adds the int behind the context pointer at each signal. With a weight of 1 the sum is the number
// of signals, and a wrong context would show up as a wrong sum.
struct EventLog {
  static inline int signals = 0;
  static VOID EFIAPI Fn(EFI_EVENT, VOID* context) { signals += *static_cast<int*>(context); }
};

TEST_F(SmmServices, BootNotificationsSignalTheEventAndQueueTheInterfaces) {
  EventLog::signals = 0;
  int weight = 1;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EventLog::Fn, &weight, &event), EFI_SUCCESS);
  void* registration = nullptr;
  ASSERT_EQ(bs->RegisterProtocolNotify(&kGuidB, event, &registration), EFI_SUCCESS);
  // Two handles are needed, since one handle can't carry the same GUID twice.
  int first = 0, second = 0;
  EFI_HANDLE h = nullptr, g = nullptr;
  bs->InstallProtocolInterface(&h, &kGuidB, EFI_NATIVE_INTERFACE, &first);
  bs->InstallProtocolInterface(&g, &kGuidB, EFI_NATIVE_INTERFACE, &second);
  EXPECT_EQ(EventLog::signals, 2);
  void* found = nullptr;
  // Given a registration, LocateProtocol returns the next interface queued for it instead of the
  // first in the database. Two installs allow two successful lookups; the third finds the queue
  // empty although both interfaces are still installed.
  EXPECT_EQ(bs->LocateProtocol(&kGuidB, registration, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &first);
  EXPECT_EQ(bs->LocateProtocol(&kGuidB, registration, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &second);
  EXPECT_EQ(bs->LocateProtocol(&kGuidB, registration, &found), EFI_NOT_FOUND);
  EXPECT_EQ(bs->CloseEvent(event), EFI_SUCCESS);
  EFI_HANDLE k = nullptr;
  // The event is closed, so this install must leave the sum at 2.
  bs->InstallProtocolInterface(&k, &kGuidB, EFI_NATIVE_INTERFACE, &first);
  EXPECT_EQ(EventLog::signals, 2);
}

TEST_F(SmmServices, SmmConfigurationTableAddReplaceDelete) {
  // Counts from what the core has already installed, so base is also the index where the new entry
  // lands.
  const UINTN base = smst->NumberOfTableEntries;  // the SMM runtime-services table
  int a = 0, b = 0;
  EXPECT_EQ(smst->SmmInstallConfigurationTable(smst, &kGuidA, &a, sizeof a), EFI_SUCCESS);
  // The same GUID again replaces the pointer in place: the count grows by one in total, not by
  // two.
  EXPECT_EQ(smst->SmmInstallConfigurationTable(smst, &kGuidA, &b, sizeof b), EFI_SUCCESS);
  ASSERT_EQ(smst->NumberOfTableEntries, base + 1);
  EXPECT_EQ(smst->SmmConfigurationTable[base].VendorTable, &b);
  // A null table pointer deletes the entry. Doing it again finds nothing to delete.
  EXPECT_EQ(smst->SmmInstallConfigurationTable(smst, &kGuidA, nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(smst->NumberOfTableEntries, base);
  EXPECT_EQ(smst->SmmInstallConfigurationTable(smst, &kGuidA, nullptr, 0), EFI_NOT_FOUND);
}

}  // namespace

namespace sim::smm {
namespace {

// (GUID, interface) pairs up to a null GUID: all installed on one handle; a
// failing pair stops the walk and its status comes back; uninstall mirrors it.
TEST_F(SmmServices, MultipleProtocolInterfacesWalkThePairs) {
  static const EFI_GUID kFirst = {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};
  static const EFI_GUID kSecond = {0x22222222, 0x2222, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}};
  static const EFI_GUID kThird = {0x33333333, 0x3333, 0x3333, {3, 3, 3, 3, 3, 3, 3, 3}};
  int first = 1, second = 2, third = 3;
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, &kFirst, &first, &kSecond, &second, nullptr), EFI_SUCCESS);
  void* found = nullptr;
  ASSERT_EQ(bs->HandleProtocol(handle, &kSecond, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &second);

  // Arms a failure for one GUID in the database behind the boot services, so the status seen below
  // can be traced to that pair.
  core.BootProtocols().FailNextInstall(kThird, EFI_OUT_OF_RESOURCES);
  EFI_HANDLE other = nullptr;
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&other, &kThird, &third, &kFirst, &first, nullptr),
            EFI_OUT_OF_RESOURCES);
  // Without a place to store the handle the call is refused before any pair matters.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(nullptr, &kFirst, &first, nullptr), EFI_INVALID_PARAMETER);

  // Uninstall takes the handle itself, not its address, and each interface pointer must be paired
  // with the GUID it was installed under.
  ASSERT_EQ(bs->UninstallMultipleProtocolInterfaces(handle, &kFirst, &first, &kSecond, &second, nullptr), EFI_SUCCESS);
  EXPECT_NE(bs->HandleProtocol(handle, &kFirst, &found), EFI_SUCCESS);
  EXPECT_NE(bs->UninstallMultipleProtocolInterfaces(handle, &kFirst, &first, nullptr), EFI_SUCCESS);
}

}  // namespace
}  // namespace sim::smm
