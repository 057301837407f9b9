// The DXE services table (PI specification, volume 2): our own declaration
// of the parts the modules use. It is found in the system configuration
// table under gEfiDxeServicesTableGuid. Only GetMemorySpaceDescriptor is
// served on this board; every other slot answers EFI_UNSUPPORTED.
#pragma once

#include "uefi/SharedGuids.h"  // gEfiDxeServicesTableGuid
#include "uefi/UefiTables.h"
#define DXE_SERVICES_SIGNATURE 0x565245535F455844ull  // "DXE_SERV"

typedef enum {
  EfiGcdMemoryTypeNonExistent,
  EfiGcdMemoryTypeReserved,
  EfiGcdMemoryTypeSystemMemory,
  EfiGcdMemoryTypeMemoryMappedIo,
  EfiGcdMemoryTypePersistent,
  EfiGcdMemoryTypeMoreReliable,
  EfiGcdMemoryTypeUnaccepted,
  EfiGcdMemoryTypeMaximum
} EFI_GCD_MEMORY_TYPE;

#define EFI_MEMORY_UC 0x0000000000000001ull
#define EFI_MEMORY_WB 0x0000000000000008ull
#define EFI_MEMORY_RUNTIME 0x8000000000000000ull

typedef struct {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT64 Capabilities;
  UINT64 Attributes;
  EFI_GCD_MEMORY_TYPE GcdMemoryType;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
} EFI_GCD_MEMORY_SPACE_DESCRIPTOR;

// The descriptor of the memory space range that holds BaseAddress.
// EFI_INVALID_PARAMETER for a null Descriptor.
typedef EFI_STATUS(EFIAPI* EFI_GET_MEMORY_SPACE_DESCRIPTOR)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                            EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Descriptor);
// A slot this board does not serve.
typedef EFI_STATUS(EFIAPI* EFI_DXE_SERVICE_UNSERVED)(VOID);

typedef struct {
  EFI_TABLE_HEADER Hdr;
  EFI_DXE_SERVICE_UNSERVED AddMemorySpace;
  EFI_DXE_SERVICE_UNSERVED AllocateMemorySpace;
  EFI_DXE_SERVICE_UNSERVED FreeMemorySpace;
  EFI_DXE_SERVICE_UNSERVED RemoveMemorySpace;
  EFI_GET_MEMORY_SPACE_DESCRIPTOR GetMemorySpaceDescriptor;
  EFI_DXE_SERVICE_UNSERVED SetMemorySpaceAttributes;
  EFI_DXE_SERVICE_UNSERVED GetMemorySpaceMap;
  EFI_DXE_SERVICE_UNSERVED AddIoSpace;
  EFI_DXE_SERVICE_UNSERVED AllocateIoSpace;
  EFI_DXE_SERVICE_UNSERVED FreeIoSpace;
  EFI_DXE_SERVICE_UNSERVED RemoveIoSpace;
  EFI_DXE_SERVICE_UNSERVED GetIoSpaceDescriptor;
  EFI_DXE_SERVICE_UNSERVED GetIoSpaceMap;
  EFI_DXE_SERVICE_UNSERVED Dispatch;
  EFI_DXE_SERVICE_UNSERVED Schedule;
  EFI_DXE_SERVICE_UNSERVED Trust;
  EFI_DXE_SERVICE_UNSERVED ProcessFirmwareVolume;
  EFI_DXE_SERVICE_UNSERVED SetMemorySpaceCapabilities;
} EFI_DXE_SERVICES;
