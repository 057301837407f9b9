// Ostrel's start: boot mode, platform key, buffers, soft-off handler, running layout, flash
// hook and SecureFlashInterface, the flash-update boot path, the early-boot notification and
// the SMI handlers.
#include "firmware/secure_flash/Ostrel.h"
#include "firmware/secure_flash/UpdateRecords.h"

// Builds the state the other files work on, then puts the write guard and the update interface in
// front of the platform flash. ModuleMain fills gOstrel in dependency order: key and buffers
// first, then the running layout, then the flash hook, since a guarded request reads all of them.
// On a flash-update or recovery boot it passes the request left in a HOB to RunMethod, the path
// SMI requests also use. A failed step ends the start there, so later steps, down to the SMI
// handlers, do not happen.
OSTREL_STATE gOstrel;

static CONST EFI_GUID kSignatureServiceGuid = SIGNATURE_SERVICE_PROTOCOL_GUID;
static CONST EFI_GUID kPlatformKeyGuid = PLATFORM_KEY_GUID;
static CONST EFI_GUID kSecureFlashGuid = SECURE_FLASH_INTERFACE_GUID;
static CONST EFI_GUID kFlashUpdateHobGuid = {0xDAC3CB98, 0x2295, 0x412E, {0x82, 0x6D, 0xFD, 0xEE, 0xA3, 0x20, 0xCF, 0x31}};
static CONST EFI_GUID kEndOfEarlyBootGuid = {0x6E057ECF, 0xFA99, 0x4F39, {0x95, 0xBC, 0x59, 0xF9, 0x92, 0x1D, 0x17, 0xE4}};

// Both policy bytes: recovery, capsule at the next reset and flash now are all permitted.
#ifndef OSTREL_POLICY_BYTE0
#define OSTREL_POLICY_BYTE0 7
#endif
#ifndef OSTREL_POLICY_BYTE1
#define OSTREL_POLICY_BYTE1 7
#endif
// Index 1 serves requests with region mask bit 0 set and areas marked ROM_AREA_POLICY_1, index 0
// the rest.
static CONST UINT8 kPolicyBytes[2] = {OSTREL_POLICY_BYTE0, OSTREL_POLICY_BYTE1};

// With either flag clear, RunCapsuleMethod no longer turns EFI_INCOMPATIBLE_VERSION into success
// for a flash operation; the capsule operation still does.
static EFI_STATUS EFIAPI EndOfEarlyBoot(CONST EFI_GUID* Protocol, VOID* Interface, EFI_HANDLE Handle) {
  gOstrel.EarlyBoot = FALSE;
  gOstrel.RecoveryAllowance = FALSE;
  return EFI_SUCCESS;
}

// Reserved memory stays out of the operating system's free memory. Buffer is written only on
// success.
static EFI_STATUS AllocateReserved(UINTN Pages, UINT8** Buffer) {
  EFI_PHYSICAL_ADDRESS Address = 0;
  EFI_STATUS Status = gModule.BootServices->AllocatePages(AllocateAnyPages, EfiReservedMemoryType, Pages, &Address);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Buffer = (UINT8*)PhysicalToPointer(Address);
  return EFI_SUCCESS;
}

// The flash-update HOB: 24 8 capsule address, 32 1 state (0 = to apply), 33 4 recovery allowance
// (4 = allowed), 37 4 image size.
static VOID RunFlashUpdateBootPath(VOID) {
  VOID* Hob = GetHobList();
  if (Hob == NULL || EFI_ERROR(GetNextGuidHob(&kFlashUpdateHobGuid, &Hob))) {
    return;
  }
  CONST UINT8* Bytes = (CONST UINT8*)Hob;
  // The last field read ends at 37 + 4 = 41, so a shorter HOB would be read past its end.
  if (((CONST EFI_HOB_GENERIC_HEADER*)Hob)->HobLength < 41 || Bytes[32] != 0) {
    return;
  }
  FLASH_UPDATE_BLOCK Block;
  ZeroMem(&Block, sizeof(Block));
  Block.Operation = SECURE_FLASH_OP_FLASH;
  // Bit 0 is clear in 2, so Permitted checks policy byte 0.
  Block.RegionMask = 2;
  CopyMem(Block.Name, Bytes + 24, 8);
  CopyMem(&Block.ImageSize, Bytes + 37, 4);
  UINT32 Allowance;
  CopyMem(&Allowance, Bytes + 33, 4);
  gOstrel.RecoveryAllowance = Allowance == 4;
  // The status can be dropped: on failure RunMethod clears the handle, and the guard then refuses
  // writes to signed areas.
  RunMethod(&Block);
}

EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  ZeroMem(&gOstrel, sizeof(gOstrel));
  gOstrel.Policy[0] = kPolicyBytes[0];
  gOstrel.Policy[1] = kPolicyBytes[1];
  if (gModule.Smst == NULL) {
    return EFI_UNSUPPORTED;
  }

  VOID* HobList = GetHobList();
  if (HobList == NULL) {
    return EFI_LOAD_ERROR;
  }
  gOstrel.BootMode = ((CONST EFI_HOB_HANDOFF_INFO_TABLE*)HobList)->BootMode;

  EFI_STATUS Status = gModule.Smst->SmmLocateProtocol(&kSignatureServiceGuid, NULL, (VOID**)&gOstrel.Signature);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gOstrel.PlatformKey.Bytes = NULL;
  Status = gOstrel.Signature->GetKey(gOstrel.Signature, &gOstrel.PlatformKey, &kPlatformKeyGuid, 0, 0);
  // A too-small status is let through because the test below decides on the key's pointer and
  // length.
  if (EFI_ERROR(Status) && Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  if (gOstrel.PlatformKey.Bytes == NULL || gOstrel.PlatformKey.Length == 0) {
    return EFI_SUCCESS;
  }

  Status = AllocateReserved(SECURE_FLASH_IMAGE_BUFFER_SIZE / SECURE_FLASH_BLOCK_SIZE, &gOstrel.ImageBuffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ZeroMem(gOstrel.ImageBuffer, SECURE_FLASH_IMAGE_BUFFER_SIZE);
  gOstrel.DigestTable = (UINT8*)AllocatePool(SECURE_FLASH_DIGEST_TABLE_SIZE);
  if (gOstrel.DigestTable == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The guard takes a first word of 0xDBDBDBDB as nothing verified yet.
  SetMem(gOstrel.DigestTable, SECURE_FLASH_DIGEST_TABLE_SIZE, SECURE_FLASH_DIGEST_FILL);
  Status = AllocateReserved(1, &gOstrel.Mailbox);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ZeroMem(gOstrel.Mailbox, CAPSULE_MAILBOX_CLEARED);

  if (((gOstrel.Policy[0] | gOstrel.Policy[1]) & SECURE_FLASH_PERMIT_CAPSULE) != 0 &&
      EFI_ERROR(RegisterSoftOffHandler())) {
    return EFI_SUCCESS;
  }

  FindRunningLayout();

  if (EFI_ERROR(HookFlashProtocol())) {
    return EFI_SUCCESS;
  }
  gOstrel.Interface.LoadImage = LoadImage;
  gOstrel.Interface.GetPolicy = GetPolicy;
  gOstrel.Interface.SetMethod = SetMethod;
  gOstrel.Interface.Authenticate = Authenticate;
  gOstrel.Interface.Image = gOstrel.ImageBuffer;
  gOstrel.Interface.DigestTable = gOstrel.DigestTable;
  gOstrel.Interface.VerifiedLayout = NULL;
  gOstrel.Interface.Handle = 0;
  EFI_HANDLE Handle = NULL;
  // Publishes the live structure, so holders see the image, layout and handle change as RunMethod
  // updates them.
  gModule.Smst->SmmInstallProtocolInterface(&Handle, &kSecureFlashGuid, EFI_NATIVE_INTERFACE, &gOstrel.Interface);

  if (gOstrel.BootMode == BOOT_ON_FLASH_UPDATE || gOstrel.BootMode == BOOT_IN_RECOVERY_MODE) {
    RunFlashUpdateBootPath();
  }

  // Set before registering, so that the notification has the last word.
  gOstrel.EarlyBoot = TRUE;
  VOID* Registration = NULL;
  if (EFI_ERROR(gModule.Smst->SmmRegisterProtocolNotify(&kEndOfEarlyBootGuid, EndOfEarlyBoot, &Registration))) {
    return EFI_SUCCESS;
  }

  RegisterSmiHandlers();
  return EFI_SUCCESS;
}
