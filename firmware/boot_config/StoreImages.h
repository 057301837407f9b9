// The variable store images in flash that carry the stored defaults, and the
// rewrite of one setup item's default bytes inside them (0x8000000D).
//
// Three places are looked at during start-up:
//   0 the firmware volume at 0xFFE00000 (2 MiB),
//   1 the NV variable area at 0xFFBE0000 (128 KiB), else its backup at
//     0xFFBC0000 (the variable store works in either),
//   2 the firmware volume 128 KiB after the NV area, at 0xFFC00000 (2 MiB),
//     looked at only when place 1 holds an image.
// In each the first firmware file named AF516361-B4C5-436E-A7E3-A149A31B1461
// or CEF5B9A3-476D-497F-9FDC-E98143E0422C is the image: a record area whose
// variable "StdDefaults" holds the nested store of defaults.
#pragma once

#include "firmware/boot_config/BootConfig.h"

#define STORE_IMAGE_PLACES 3u

typedef struct {
  BOOLEAN Found;
  UINT64 Address;  // flash window address of the image data
  UINTN Size;
} STORE_IMAGE;

extern STORE_IMAGE gStoreImages[STORE_IMAGE_PLACES];

// Looks for the image in the firmware volume at Base (a region of
// RegionSize bytes): EFI_NOT_FOUND without a volume or such a file,
// EFI_NOT_READY for a file of another type (or a free-form file that does not
// start with a raw section).
EFI_STATUS FindStoreImage(UINT64 Base, UINTN RegionSize, STORE_IMAGE* Image);
// Start-up: fills gStoreImages; EFI_NOT_FOUND when neither place 0 nor place
// 1 holds an image.
EFI_STATUS FindStoreImages(VOID);
BOOLEAN StoreImagesFound(VOID);

// Writes Length bytes of Value at Offset into the default of Variable (found
// by name in "StdDefaults"): in the image of place 0 (erase-and-write of the
// 4 KiB blocks that hold them), in the NV area through the variable store's
// area commit, in the image of place 2 (failures there are ignored), and in
// the defaults cache. The first failure of place 0 or the NV area ends it.
EFI_STATUS RewriteStoredDefault(CONST CHAR16* Variable, UINT64 Offset, UINT64 Length, CONST UINT8* Value);
