// EFI_ACPI_SDT_PROTOCOL (PI, boot-time database): the platform's installed
// ACPI tables, by index. Only GetAcpiTable is served on this board; the AML
// walking members answer EFI_UNSUPPORTED.
#pragma once

#include "uefi/UefiBaseType.h"

// EB97088E-CFDF-49C6-BE4B-D906A5B20E86
inline constexpr EFI_GUID gEfiAcpiSdtProtocolGuid = {0xEB97088E, 0xCFDF, 0x49C6, {0xBE, 0x4B, 0xD9, 0x06, 0xA5, 0xB2, 0x0E, 0x86}};

typedef UINT32 EFI_ACPI_TABLE_VERSION;
// Each version is a separate bit, so one value can name several table versions at once; test with
// & rather than ==.
#define EFI_ACPI_TABLE_VERSION_NONE (1u << 0)
#define EFI_ACPI_TABLE_VERSION_1_0B (1u << 1)
#define EFI_ACPI_TABLE_VERSION_2_0 (1u << 2)
#define EFI_ACPI_TABLE_VERSION_3_0 (1u << 3)
#define EFI_ACPI_TABLE_VERSION_4_0 (1u << 4)
#define EFI_ACPI_TABLE_VERSION_5_0 (1u << 5)

// The standard 36-byte description header every table starts with.
#pragma pack(push, 1)
typedef struct {
  UINT32 Signature;
  // Counts the whole table, header included, so the body is Length - 36 bytes.
  UINT32 Length;
  UINT8 Revision;
  // Chosen so that all Length bytes of the table add up to 0 modulo 256; changing any byte means
  // recomputing it.
  UINT8 Checksum;
  // Fixed-width text with no terminating zero guaranteed, so compare by size, not as a C string.
  // The same holds for OemTableId.
  CHAR8 OemId[6];
  CHAR8 OemTableId[8];
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
} EFI_ACPI_SDT_HEADER;
#pragma pack(pop)
// The fields add up to 4 + 4 + 1 + 1 + 6 + 8 + 4 + 4 + 4 = 36. Table bodies start right after, so
// a size change would shift every body read.
static_assert(sizeof(EFI_ACPI_SDT_HEADER) == 36, "EFI_ACPI_SDT_HEADER layout");

typedef VOID* EFI_ACPI_HANDLE;
typedef UINT32 EFI_ACPI_DATA_TYPE;
typedef EFI_STATUS(EFIAPI* EFI_ACPI_NOTIFICATION_FN)(EFI_ACPI_SDT_HEADER* Table, EFI_ACPI_TABLE_VERSION Version,
                                                    UINTN TableKey);

typedef struct _EFI_ACPI_SDT_PROTOCOL {
  EFI_ACPI_TABLE_VERSION AcpiVersion;
  // Index from 0; EFI_NOT_FOUND past the last table.
  EFI_STATUS(EFIAPI* GetAcpiTable)(UINTN Index, EFI_ACPI_SDT_HEADER** Table, EFI_ACPI_TABLE_VERSION* Version,
                                   UINTN* TableKey);
  // This and the following members must keep their order and signatures even where unserved,
  // because callers reach each function by its offset in the structure.
  EFI_STATUS(EFIAPI* RegisterNotify)(BOOLEAN Register, EFI_ACPI_NOTIFICATION_FN Notification);
  EFI_STATUS(EFIAPI* Open)(VOID* Buffer, EFI_ACPI_HANDLE* Handle);
  EFI_STATUS(EFIAPI* OpenSdt)(UINTN TableKey, EFI_ACPI_HANDLE* Handle);
  EFI_STATUS(EFIAPI* Close)(EFI_ACPI_HANDLE Handle);
  EFI_STATUS(EFIAPI* GetChild)(EFI_ACPI_HANDLE ParentHandle, EFI_ACPI_HANDLE* Handle);
  EFI_STATUS(EFIAPI* GetOption)(EFI_ACPI_HANDLE Handle, UINTN Index, EFI_ACPI_DATA_TYPE* DataType, CONST VOID** Data,
                                UINTN* DataSize);
  EFI_STATUS(EFIAPI* SetOption)(EFI_ACPI_HANDLE Handle, UINTN Index, CONST VOID* Data, UINTN DataSize);
  EFI_STATUS(EFIAPI* FindPath)(EFI_ACPI_HANDLE HandleIn, VOID* AcpiPath, EFI_ACPI_HANDLE* HandleOut);
} EFI_ACPI_SDT_PROTOCOL;
