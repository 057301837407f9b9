// Ostrel's module state and the pieces its files share. Everything runs inside SMM, one SMI at
// a time; the state lives in one module global.
#pragma once

#include "firmware/crypto/SignatureService.h"
#include "firmware/runtime/ModuleRuntime.h"
#include "firmware/secure_flash/CapsuleHeader.h"
#include "uefi/PlatformFlash.h"
#include "firmware/secure_flash/SecureFlashProtocol.h"

typedef struct {
  EFI_BOOT_MODE BootMode;
  SignatureService* Signature;
  KeyHandle PlatformKey;
  UINT8 Policy[2];

  UINT8* ImageBuffer;  // reserved memory, SECURE_FLASH_IMAGE_BUFFER_SIZE bytes
  UINT8* DigestTable;  // SMRAM, SECURE_FLASH_DIGEST_TABLE_SIZE bytes
  UINT8* Mailbox;      // reserved memory, one page
  UINT32 HashedBlocks;  // digest table entries the last operation 4 filled

  ROM_AREA_ENTRY* RunningLayout;  // SMRAM
  UINTN RunningCount;
  ROM_AREA_ENTRY* VerifiedCopy;   // SMRAM
  UINTN VerifiedCount;

  PLATFORM_FLASH_PROTOCOL* Flash;
  PLATFORM_FLASH_ERASE OriginalErase;
  PLATFORM_FLASH_WRITE OriginalWrite;
  PLATFORM_FLASH_UPDATE OriginalUpdate;
  BOOLEAN EmbeddedHeaderFound;  // once per boot (guard step 4)
  BOOLEAN FlashVerifiedOnce;    // an operation 4 succeeded since start

  BOOLEAN EarlyBoot;
  BOOLEAN RecoveryAllowance;
  SECURE_FLASH_INTERFACE Interface;
} OSTREL_STATE;

extern OSTREL_STATE gOstrel;

// Authenticate.cpp
EFI_STATUS EFIAPI Authenticate(UINT8** Image, UINT8** Header);
// Authenticate that also writes the SHA-256 of each 4 KiB block of the flash image into
// BlockDigests (the digest table) in the same pass as the signed-area digest; *BlocksHashed
// is the number written (0 when the check ended before that pass).
EFI_STATUS AuthenticateWithBlockDigests(UINT8** Image, UINT8** Header, UINT8* BlockDigests, UINT32* BlocksHashed);
// Blocks operation 4 hashes: (capsule size - image offset) / 4 KiB, at most the table's 8192.
UINT32 BlockDigestCount(CONST SIGNED_CAPSULE_HEADER* Header);
// Finds the embedded header in [Start, Start + Size): Start below 0x2000000 is a flash offset
// read through the flash protocol, anything else a memory address.
BOOLEAN FindEmbeddedHeader(UINT64 Start, UINTN Size, CONST SIGNED_CAPSULE_HEADER** Header);
BOOLEAN HeaderIsValid(CONST SIGNED_CAPSULE_HEADER* Header);

// FirmwareId.cpp
EFI_STATUS CheckFirmwareIdAndRollback(CONST SIGNED_CAPSULE_HEADER* Header, CONST UINT8* FlashImage);

// Method.cpp
VOID ClearVerificationState(VOID);
EFI_STATUS RunMethod(FLASH_UPDATE_BLOCK* Block);

// SmiHandlers.cpp
EFI_STATUS EFIAPI LoadImage(FLASH_LOAD_BLOCK* Block);
EFI_STATUS EFIAPI GetPolicy(FLASH_POLICY_BLOCK* Block);
EFI_STATUS EFIAPI SetMethod(FLASH_METHOD_BLOCK* Block);
EFI_STATUS RegisterSmiHandlers(VOID);

// FlashGuard.cpp
EFI_STATUS HookFlashProtocol(VOID);
EFI_STATUS GuardDecision(UINT64 Address, UINTN Length, VOID** Data);

// RunningLayout.cpp
VOID FindRunningLayout(VOID);

// UpdateRecords.cpp
EFI_STATUS StorePendingUpdate(FLASH_UPDATE_BLOCK* Block);
EFI_STATUS RecordCapsule(CONST SIGNED_CAPSULE_HEADER* Header);
EFI_STATUS RegisterSoftOffHandler(VOID);
EFI_STATUS ArmWakeUp(VOID);

// Range checks through the buffer-validation service (a missing service refuses).
BOOLEAN RangeOutsideSmram(CONST VOID* Buffer, UINT64 Length);
BOOLEAN AddressRangeOutsideSmram(EFI_PHYSICAL_ADDRESS Address, UINT64 Length);
BOOLEAN RangeInsideSmram(CONST VOID* Buffer, UINT64 Length);

// Variables through the runtime services chosen at start (attributes 7 when written).
EFI_STATUS OstrelGetVariable(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINTN* Size, VOID* Data);
EFI_STATUS OstrelSetVariable(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINTN Size, CONST VOID* Data);

BOOLEAN GuidEqual(CONST VOID* A, CONST EFI_GUID* B);
