// Physical memory map of the simulated board. All addresses are physical.
#pragma once
#include <cstdint>

namespace sim::layout {

constexpr uint64_t kRamSize = 0x14000000;  // 320 MiB of RAM from address 0

// Legacy BIOS area searched for the RSDP ("RSD PTR ").
constexpr uint64_t kBiosAreaBase = 0x000E0000;
constexpr uint64_t kBiosAreaSize = 0x00020000;
constexpr uint64_t kRsdpAddress = 0x000F0000;

// RAM that VEKIO's AllocatePhysMemory hands out (contiguous, below 4 GiB).
constexpr uint64_t kPhysAllocBase = 0x08000000;
constexpr uint64_t kPhysAllocSize = 0x04000000;

// Boot-services pool and pages handed out by sim/smm's boot services.
constexpr uint64_t kBootPoolBase = 0x0C000000;
constexpr uint64_t kBootPoolSize = 0x01000000;

// Firmware-owned buffers published in the DSDT ("RAMB", "RAMA", "ASFH",
// "ANVM") and other reserved memory; each gets a 64 KiB slot or more.
constexpr uint64_t kFirmwareReservedBase = 0x0D000000;
constexpr uint64_t kFirmwareReservedSize = 0x00F00000;
constexpr uint64_t kRambBuffer = 0x0D000000;  // 64 KiB
constexpr uint64_t kRamaBuffer = 0x0D010000;  // 64 KiB
// The boot-time legacy boot support's group mapping and device lists
// ("LegacyGroupMappingBuffer" / "LegacyDevicesBuffer" hold their addresses).
constexpr uint64_t kLegacyBootLists = 0x0D020000;  // 64 KiB
constexpr uint64_t kAsfhBuffer = 0x0D100000;  // reserved for later use
constexpr uint64_t kAnvmBuffer = 0x0D800000;  // reserved for later use

// ACPI tables (RSDT, FADT, FACS, DSDT, ...).
constexpr uint64_t kAcpiTablesBase = 0x0DF00000;
constexpr uint64_t kAcpiTablesSize = 0x00100000;

// SMRAM (TSEG): the OS side cannot map it.
constexpr uint64_t kSmramBase = 0x0E000000;
constexpr uint64_t kSmramSize = 0x02000000;

// Reserved memory (EfiReservedMemoryType): RAM the firmware keeps for the
// whole boot and the OS side cannot map (MapPhysToLin refuses it). Boot
// services' AllocatePages/AllocatePool of EfiReservedMemoryType come from
// here: room for the secure flash service's 0x2001000-byte image buffer, its
// capsule mailbox page and a 0x40000-byte digest table, with slack.
constexpr uint64_t kReservedMemoryBase = 0x10000000;
constexpr uint64_t kReservedMemorySize = 0x02400000;

// MMIO.
constexpr uint64_t kPciMmioBase = 0xC0000000;  // where PCI memory BARs are placed
constexpr uint64_t kPciMmioSize = 0x20000000;
constexpr uint64_t kPciEcamBase = 0xE0000000;  // 256 buses x 32 dev x 8 fn x 4 KiB
constexpr uint64_t kPciEcamSize = 0x10000000;
constexpr uint64_t kChipsetAcpiMmioBase = 0xFED80000;  // FCH ACPI MMIO block
constexpr uint64_t kChipsetAcpiMmioSize = 0x00002000;
// Flash read windows: sim/machine/FlashLayout.h (0xFF000000, 0xFE000000,
// 0xFD00000000); the chipset block above lies inside the 0xFE000000 window
// and decodes first.

// Ports.
constexpr uint16_t kSmiCommandPort = 0xB2;
constexpr uint16_t kSmiDataPort = 0xB3;
constexpr uint16_t kPm1aEventBlock = 0x800;  // PM1_STS at +0, PM1_EN at +2
constexpr uint16_t kPm1aControlBlock = 0x804;
constexpr uint16_t kPmTimerBlock = 0x808;
constexpr uint16_t kPostCodePort = 0x80;
constexpr uint16_t kHaltDisplayPort = 0xE0;
constexpr uint16_t kResetControlPort = 0xCF9;

// What a physical range is (Machine::MemoryMap()).
enum class MemoryKind : uint8_t {
  kNone,      // nothing decodes here
  kRam,       // ordinary RAM the OS side may map
  kReserved,  // RAM the firmware keeps (reserved memory type)
  kSmram,     // TSEG
  kMmio,      // a device register window
  kFlash,     // a flash read window
};
const char* MemoryKindName(MemoryKind kind);

}  // namespace sim::layout
