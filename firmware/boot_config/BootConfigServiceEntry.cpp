// BootConfigService's own entry routine, run by ModuleEntry after library
// initialisation: bind the SMM services, register SMI 0xDA, publish the
// request buffer ("RAMA" in the DSDT and the SMST table entry), build the
// defaults cache from "StdDefaults" in the flash NV area, find the store
// images in flash, then the setup name table. The SMM flash protocol is
// looked up first: the last two steps read flash through it.
#include "firmware/boot_config/BootConfig.h"
#include "firmware/boot_config/Defaults.h"
#include "firmware/boot_config/StoreImages.h"
#include "uefi/PlatformFlash.h"
#include "uefi/SmmSwDispatch2.h"

BOOT_CONFIG_STATE gBootConfig;

EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  for (UINT8& Position : gBootConfig.GroupPositions) Position = 0x0F;  // not placed
  EFI_STATUS Status = InitSmmServices(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;
  if (!gModule.InSmm || gModule.Smst == nullptr) return EFI_UNSUPPORTED;

  EFI_SMM_SW_DISPATCH2_PROTOCOL* Sw = nullptr;
  Status = gModule.Smst->SmmLocateProtocol(&gEfiSmmSwDispatch2ProtocolGuid, nullptr, reinterpret_cast<VOID**>(&Sw));
  if (EFI_ERROR(Status)) return Status;
  EFI_SMM_SW_REGISTER_CONTEXT Context = {BOOT_CONFIG_SMI_VALUE};
  EFI_HANDLE Handle = nullptr;
  Status = Sw->Register(Sw, BootConfigSmiHandler, &Context, &Handle);
  if (EFI_ERROR(Status)) return Status;

  Status = PublishRequestBuffer();
  if (EFI_ERROR(Status)) return Status;
  VOID* Interface = nullptr;
  if (!EFI_ERROR(gModule.Smst->SmmLocateProtocol(&gPlatformFlashProtocolGuid, nullptr, &Interface)))
    gBootConfig.FlashProtocol = Interface;
  Status = BuildDefaultsCache();
  if (EFI_ERROR(Status)) return Status;
  Status = FindStoreImages();
  if (EFI_ERROR(Status)) return Status;

  Interface = nullptr;
  if (!EFI_ERROR(gModule.Smst->SmmLocateProtocol(&gSetupItemTableProtocolGuid, nullptr, &Interface)))
    gBootConfig.SetupItemTables = static_cast<SETUP_ITEM_TABLE_PROTOCOL*>(Interface);
  return EFI_SUCCESS;
}
