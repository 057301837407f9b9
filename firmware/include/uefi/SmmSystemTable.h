// The SMM system table (EFI_SMM_SYSTEM_TABLE2, PI 1.x volume 4) and the
// services it carries, in the field order of that specification.
#pragma once

#include "uefi/UefiTables.h"

// Stored little-endian, the bytes in memory are 53 4D 53 54, which puts the letters in reading
// order.
#define SMM_SMST_SIGNATURE 0x54534D53u  // "SMST"
// Major version in the upper 16 bits, minor in the lower: (1 << 16) | 70 is 0x00010046, so a plain
// integer comparison orders revisions.
#define EFI_SMM_SYSTEM_TABLE2_REVISION ((1u << 16) | 70u)

// Declared ahead of the bodies because the function types below take pointers to these structures,
// and the bodies in turn hold those function types.
typedef struct _EFI_SMM_SYSTEM_TABLE2 EFI_SMM_SYSTEM_TABLE2;
typedef struct _EFI_SMM_CPU_IO2_PROTOCOL EFI_SMM_CPU_IO2_PROTOCOL;

// The value is the base-2 logarithm of the access size: 1 << SMM_IO_UINT32 is 4 bytes.
typedef enum { SMM_IO_UINT8 = 0, SMM_IO_UINT16 = 1, SMM_IO_UINT32 = 2, SMM_IO_UINT64 = 3 } EFI_SMM_IO_WIDTH;

// Count is in units of Width, not bytes, so Buffer must hold Count << Width bytes: three
// SMM_IO_UINT32 accesses need 12.
typedef EFI_STATUS(EFIAPI* EFI_SMM_CPU_IO2)(CONST EFI_SMM_CPU_IO2_PROTOCOL* This, EFI_SMM_IO_WIDTH Width,
                                           UINT64 Address, UINTN Count, VOID* Buffer);
typedef struct {
  EFI_SMM_CPU_IO2 Read;
  EFI_SMM_CPU_IO2 Write;
} EFI_SMM_IO_ACCESS2;

struct _EFI_SMM_CPU_IO2_PROTOCOL {
  EFI_SMM_IO_ACCESS2 Mem;
  EFI_SMM_IO_ACCESS2 Io;
};

// Handler of a root SMI or of a child dispatcher's event.
typedef EFI_STATUS(EFIAPI* EFI_SMM_HANDLER_ENTRY_POINT2)(EFI_HANDLE DispatchHandle, CONST VOID* Context,
                                                         VOID* CommBuffer, UINTN* CommBufferSize);
typedef EFI_STATUS(EFIAPI* EFI_SMM_NOTIFY_FN)(CONST EFI_GUID* Protocol, VOID* Interface, EFI_HANDLE Handle);
typedef VOID(EFIAPI* EFI_AP_PROCEDURE)(VOID* Buffer);

typedef EFI_STATUS(EFIAPI* EFI_SMM_INSTALL_CONFIGURATION_TABLE2)(CONST EFI_SMM_SYSTEM_TABLE2* SystemTable,
                                                                 CONST EFI_GUID* Guid, VOID* Table,
                                                                 UINTN TableSize);
typedef EFI_STATUS(EFIAPI* EFI_SMM_STARTUP_THIS_AP)(EFI_AP_PROCEDURE Procedure, UINTN CpuNumber,
                                                    VOID* ProcArguments);
typedef EFI_STATUS(EFIAPI* EFI_SMM_REGISTER_PROTOCOL_NOTIFY)(CONST EFI_GUID* Protocol, EFI_SMM_NOTIFY_FN Function,
                                                             VOID** Registration);
typedef EFI_STATUS(EFIAPI* EFI_SMM_INTERRUPT_MANAGE)(CONST EFI_GUID* HandlerType, CONST VOID* Context,
                                                     VOID* CommBuffer, UINTN* CommBufferSize);
typedef EFI_STATUS(EFIAPI* EFI_SMM_INTERRUPT_REGISTER)(EFI_SMM_HANDLER_ENTRY_POINT2 Handler,
                                                       CONST EFI_GUID* HandlerType, EFI_HANDLE* DispatchHandle);
typedef EFI_STATUS(EFIAPI* EFI_SMM_INTERRUPT_UNREGISTER)(EFI_HANDLE DispatchHandle);

struct _EFI_SMM_SYSTEM_TABLE2 {
  EFI_TABLE_HEADER Hdr;
  CHAR16* SmmFirmwareVendor;
  UINT32 SmmFirmwareRevision;
  EFI_SMM_INSTALL_CONFIGURATION_TABLE2 SmmInstallConfigurationTable;
  // Embedded by value, not by pointer: the four function pointers sit inside this table, and
  // callers pass &Smst->SmmIo as This.
  EFI_SMM_CPU_IO2_PROTOCOL SmmIo;
  EFI_ALLOCATE_POOL SmmAllocatePool;
  EFI_FREE_POOL SmmFreePool;
  EFI_ALLOCATE_PAGES SmmAllocatePages;
  EFI_FREE_PAGES SmmFreePages;
  EFI_SMM_STARTUP_THIS_AP SmmStartupThisAp;
  UINTN CurrentlyExecutingCpu;
  UINTN NumberOfCpus;
  // Runs parallel to CpuSaveState: both are indexed by processor number and have NumberOfCpus
  // entries, this one giving the byte size of the area the other points to.
  UINTN* CpuSaveStateSize;
  VOID** CpuSaveState;
  // The array at SmmConfigurationTable has no terminator, so a lookup has to stop at this count.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* SmmConfigurationTable;
  EFI_INSTALL_PROTOCOL_INTERFACE SmmInstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE SmmUninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL SmmHandleProtocol;
  EFI_SMM_REGISTER_PROTOCOL_NOTIFY SmmRegisterProtocolNotify;
  EFI_LOCATE_HANDLE SmmLocateHandle;
  EFI_LOCATE_PROTOCOL SmmLocateProtocol;
  EFI_SMM_INTERRUPT_MANAGE SmiManage;
  EFI_SMM_INTERRUPT_REGISTER SmiHandlerRegister;
  EFI_SMM_INTERRUPT_UNREGISTER SmiHandlerUnRegister;
};

// Status values of SMI handlers (PI 1.x volume 4).
#define EFI_INTERRUPT_PENDING ENCODE_ERROR(0)
// Encodes to 0, the same number as EFI_SUCCESS, so a comparison cannot tell the two apart.
#define EFI_WARN_INTERRUPT_SOURCE_PENDING ENCODE_WARNING(0)
#define EFI_WARN_INTERRUPT_SOURCE_QUIESCED ENCODE_WARNING(1)

#if defined(__x86_64__)
// Header 24, vendor pointer 8, revision 4 plus 4 of padding, install pointer 8 and SmmIo 32 make
// 80. A change in size before this point stops the build instead of shifting the services.
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePool) == 80, "SMST layout");
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmConfigurationTable) == 160, "SMST layout");
static_assert(sizeof(EFI_SMM_SYSTEM_TABLE2) == 240, "SMST layout");
#endif
