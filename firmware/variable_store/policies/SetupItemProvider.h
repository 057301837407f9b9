// The setup-item provider: a board component outside Brevane that owns a
// few setup items. Found as an SMM configuration table entry whose table is
// this structure. GetItem fills Size bytes of the item's current value;
// SetItem takes a new value (EFI_WRITE_PROTECTED: the provider keeps its own).
#pragma once

#include "uefi/UefiBaseType.h"

#define SETUP_ITEM_PROVIDER_GUID {0x8D4982D8, 0xEB15, 0x4F44, {0xAB, 0xE9, 0xE6, 0x07, 0x5F, 0xE0, 0x6B, 0x15}}

typedef struct {
  EFI_STATUS(EFIAPI* GetItem)(UINT64 Item, VOID* Value, UINTN Size);
  EFI_STATUS(EFIAPI* SetItem)(UINT64 Item, CONST VOID* Value, UINTN Size);
} SETUP_ITEM_PROVIDER;
