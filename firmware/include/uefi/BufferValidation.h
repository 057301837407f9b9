// The SMM buffer-validation service: the one place every SMI handler asks
// whether memory named by outside input may be used. All ranges are
// physical (address, length); code holding a pointer converts it with
// PointerToPhysical first. A length of 0 is checked as one byte; ranges that
// wrap the address space are refused.
//
// Every operation returns EFI_SUCCESS when the range passes, and
// EFI_SECURITY_VIOLATION when it does not.
#pragma once

#include "uefi/UefiBaseType.h"

// DA473D7F-4B31-4D63-92B7-3D905EF84B84
inline constexpr EFI_GUID gSmmBufferValidationProtocolGuid = {0xDA473D7F, 0x4B31, 0x4D63, {0x92, 0xB7, 0x3D, 0x90, 0x5E, 0xF8, 0x4B, 0x84}};

typedef EFI_STATUS(EFIAPI* SMM_VALIDATE_RANGE)(EFI_PHYSICAL_ADDRESS Address, UINT64 Length);

typedef struct {
  // Slot 0: ordinary memory the OS side may own: all RAM, no byte in SMRAM.
  SMM_VALIDATE_RANGE IsOutsideSmram;
  // Slot 1: a device register window the platform lets SMM code touch: all
  // inside one allowed MMIO window, no byte in RAM or SMRAM.
  SMM_VALIDATE_RANGE IsAllowedMmio;
  // Slot 2: entirely inside SMRAM.
  SMM_VALIDATE_RANGE IsInsideSmram;
} SMM_BUFFER_VALIDATION_PROTOCOL;
