// The platform's SMM flash protocols (firmware outside the modules of this
// repository provides them; the simulated board serves them from its flash
// part, sim/smm/FlashProtocols.cpp).
//
// Addresses. Every operation takes an address in one of two forms:
//   - a flash offset, below 0x2000000 (32 MiB);
//   - a memory-mapped address in a flash read window: 0xFE000000 +
//     offset (0xFF000000 and above is the top 16 MiB), or 0xFD00000000 +
//     offset.
// A range must lie wholly in one form; anything else is
// EFI_INVALID_PARAMETER. The secure flash service's area list holds window
// addresses; the variable store's area addresses and the boot configuration
// service's image addresses (0xFFBE0000, 0xFFE00000) are window addresses.
#pragma once

#include "uefi/UefiBaseType.h"

// ECB867AB-8DF4-492D-8150-A7FD1B9B5A75: the guarded flash protocol. The
// secure flash service replaces slots 1 to 3 with its write guard (and keeps
// the originals); every runtime erase or write goes through these slots.
inline constexpr EFI_GUID gPlatformFlashProtocolGuid = {
    0xECB867AB, 0x8DF4, 0x492D, {0x81, 0x50, 0xA7, 0xFD, 0x1B, 0x9B, 0x5A, 0x75}};

// Slot 0: copies Length bytes of flash into Buffer.
typedef EFI_STATUS(EFIAPI* PLATFORM_FLASH_READ)(UINTN Address, UINTN Length, VOID* Buffer);
// Slot 1: erases (to 0xFF) every 4 KiB block the range touches.
typedef EFI_STATUS(EFIAPI* PLATFORM_FLASH_ERASE)(UINTN Address, UINTN Length);
// Slot 2: programs Data into already erased flash (bits can only be
// cleared); EFI_DEVICE_ERROR when the flash does not read back as Data.
typedef EFI_STATUS(EFIAPI* PLATFORM_FLASH_WRITE)(UINTN Address, UINTN Length, VOID* Data);
// Slot 3: erase-and-write: the blocks the range touches are erased, the
// bytes of those blocks outside the range are written back as they were,
// then Data is written; EFI_DEVICE_ERROR when the result differs.
typedef EFI_STATUS(EFIAPI* PLATFORM_FLASH_UPDATE)(UINTN Address, UINTN Length, VOID* Data);
// Slots 4 and 5: erase and write operations are refused with
// EFI_ACCESS_DENIED unless writes are enabled. Enables nest: each
// DeviceWriteEnable needs one DeviceWriteDisable.
typedef EFI_STATUS(EFIAPI* PLATFORM_FLASH_WRITE_ENABLE)(VOID);
typedef EFI_STATUS(EFIAPI* PLATFORM_FLASH_WRITE_DISABLE)(VOID);

typedef struct {
  PLATFORM_FLASH_READ Read;                        // slot 0
  PLATFORM_FLASH_ERASE Erase;                      // slot 1
  PLATFORM_FLASH_WRITE Write;                      // slot 2
  PLATFORM_FLASH_UPDATE Update;                    // slot 3
  PLATFORM_FLASH_WRITE_ENABLE DeviceWriteEnable;   // slot 4
  PLATFORM_FLASH_WRITE_DISABLE DeviceWriteDisable; // slot 5
  UINT32 BlockSize;                                // 4096
  UINT32 FlashSize;                                // 0x2000000
} PLATFORM_FLASH_PROTOCOL;

// 00FED7C6-AD32-4793-8194-D2D241A33F10: the flash service the variable
// store reads through. Its first member is a read with the same address
// forms; it offers no erase or write (those go through the guarded protocol
// above, so the write guard sees them).
inline constexpr EFI_GUID gFlashServiceProtocolGuid = {
    0x00FED7C6, 0xAD32, 0x4793, {0x81, 0x94, 0xD2, 0xD2, 0x41, 0xA3, 0x3F, 0x10}};

typedef struct {
  PLATFORM_FLASH_READ Read;
  UINT32 BlockSize;
  UINT32 FlashSize;
} FLASH_SERVICE_PROTOCOL;
