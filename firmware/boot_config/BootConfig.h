// BootConfigService: the "RAMA" mailbox (a 256-byte request in ACPI NVS
// memory) served at software SMI 0xDA.
//
// BOOT_CONFIG_REQUEST, 256 bytes, little-endian:
//   0x00 Command (4)   0x04 Count (4)   0x10 Parameter (2)   0x12 input data
//   0x80 Status (4, the low 32 bits of the EFI status)
//   0x84 result length (1)   0x85 0   0x86 result data (up to 122 bytes)
#pragma once

#include "firmware/runtime/ModuleRuntime.h"
#include "firmware/setup_names/SetupItemTableProtocol.h"

#define BOOT_CONFIG_REQUEST_SIZE 256u
#define BOOT_CONFIG_SMI_VALUE 0xDAu
#define REQ_COMMAND 0u
#define REQ_COUNT 4u
#define REQ_PARAMETER 16u
#define REQ_INPUT 18u
#define REQ_STATUS 128u
#define REQ_RESULT_LENGTH 132u
#define REQ_RESULT 134u
#define REQ_RESULT_MAX (BOOT_CONFIG_REQUEST_SIZE - REQ_RESULT)

#define BOOT_CONFIG_FIRST_COMMAND 0x80000001u
#define BOOT_CONFIG_COMMANDS 22u

// 92D21A15-75E9-4B32-B293-00B6A285E2FD: SMST configuration table entry, 8
// bytes: the physical address of the request buffer.
inline constexpr EFI_GUID gBootConfigBufferTableGuid = {0x92D21A15, 0x75E9, 0x4B32, {0xB2, 0x93, 0x00, 0xB6, 0xA2, 0x85, 0xE2, 0xFD}};

// The request being served: a copy in SMRAM of the caller's buffer. Only
// Count, Status and the result area go back.
typedef struct {
  UINT8 Bytes[BOOT_CONFIG_REQUEST_SIZE];
} BOOT_CONFIG_REQUEST;

UINT16 RequestRead16(CONST BOOT_CONFIG_REQUEST* Request, UINTN Offset);
UINT32 RequestRead32(CONST BOOT_CONFIG_REQUEST* Request, UINTN Offset);
VOID RequestWrite32(BOOT_CONFIG_REQUEST* Request, UINTN Offset, UINT32 Value);
// Writes "%04X" as four UCS-2 characters (8 bytes) at Offset.
VOID RequestWriteHex4(BOOT_CONFIG_REQUEST* Request, UINTN Offset, UINT16 Value);
// Reads four hexadecimal UCS-2 characters at Offset; FALSE when one is not a digit.
BOOLEAN RequestReadHex4(CONST BOOT_CONFIG_REQUEST* Request, UINTN Offset, UINT16* Value);
VOID RequestSetResultLength(BOOT_CONFIG_REQUEST* Request, UINTN Length);

// Module state.
typedef struct {
  VOID* RequestBuffer;                          // 256 bytes of EfiACPIMemoryNVS
  UINT64 RequestAddress;                        // what the SMST table entry holds
  SETUP_ITEM_TABLE_PROTOCOL* SetupItemTables;   // null when SetupNameTable is absent
  VOID* FlashProtocol;                          // ECB867AB-..., null when absent
  BOOLEAN Unlocked;                             // 0x80000014 matched in this boot
  UINT8 GroupPositions[8];                      // boot device group table positions (0x0F: not placed)
  BOOLEAN GroupMapRead, DeviceListRead;         // each list address is read once
  EFI_PHYSICAL_ADDRESS GroupMap, DeviceList;    // 0 when its variable was missing
} BOOT_CONFIG_STATE;
extern BOOT_CONFIG_STATE gBootConfig;

// One command: works on the request copy, returns the status for Status.
typedef EFI_STATUS (*BOOT_CONFIG_COMMAND)(BOOT_CONFIG_REQUEST* Request);
EFI_STATUS CommandReadBootOrder(BOOT_CONFIG_REQUEST* Request);       // 0x80000001
EFI_STATUS CommandWriteBootOrder(BOOT_CONFIG_REQUEST* Request);      // 0x80000002
EFI_STATUS CommandBootDescription(BOOT_CONFIG_REQUEST* Request);     // 0x80000003
EFI_STATUS CommandAdminPassword(BOOT_CONFIG_REQUEST* Request);       // 0x80000004
EFI_STATUS CommandUserPassword(BOOT_CONFIG_REQUEST* Request);        // 0x80000005
EFI_STATUS CommandUnlock(BOOT_CONFIG_REQUEST* Request);              // 0x80000014
EFI_STATUS CommandLegacyDeviceName(BOOT_CONFIG_REQUEST* Request);    // 0x80000006
EFI_STATUS CommandLegacyGroupPresent(BOOT_CONFIG_REQUEST* Request);  // 0x80000007
EFI_STATUS CommandLegacyGroupDevices(BOOT_CONFIG_REQUEST* Request);  // 0x80000008
EFI_STATUS CommandLegacyGroupOrder(BOOT_CONFIG_REQUEST* Request);    // 0x80000009
EFI_STATUS CommandAssignGroups(BOOT_CONFIG_REQUEST* Request);        // 0x8000000A
EFI_STATUS CommandFastBoot(BOOT_CONFIG_REQUEST* Request);            // 0x8000000C
EFI_STATUS CommandSetItemAndDefault(BOOT_CONFIG_REQUEST* Request);   // 0x8000000D
EFI_STATUS CommandFtmActive(BOOT_CONFIG_REQUEST* Request);           // 0x8000000E
EFI_STATUS CommandPortEnable(BOOT_CONFIG_REQUEST* Request);          // 0x8000000F
EFI_STATUS CommandReadFan(BOOT_CONFIG_REQUEST* Request);             // 0x80000010
EFI_STATUS CommandSetFan(BOOT_CONFIG_REQUEST* Request);              // 0x80000011
EFI_STATUS CommandReadFanSettings(BOOT_CONFIG_REQUEST* Request);     // 0x80000012
EFI_STATUS CommandWriteFanSettings(BOOT_CONFIG_REQUEST* Request);    // 0x80000013
EFI_STATUS CommandReadSetupItem(BOOT_CONFIG_REQUEST* Request);       // 0x80000015
EFI_STATUS CommandWriteSetupItem(BOOT_CONFIG_REQUEST* Request);      // 0x80000016

// The SMI 0xDA handler.
EFI_STATUS EFIAPI BootConfigSmiHandler(EFI_HANDLE Handle, CONST VOID* Context, VOID* CommBuffer, UINTN* CommSize);

// Start-up: the request buffer, "RAMA" in the DSDT, the SMST entry.
EFI_STATUS PublishRequestBuffer(VOID);
// AML: Name (XXXX, value) found after the table header and rewritten in
// place (ZeroOp/OneOp take 0 or 1; 0x0A/0x0B/0x0C/0x0E take 1/2/4/8 bytes).
EFI_STATUS PatchAmlName(UINT8* Table, CONST CHAR8* Name, UINT64 Value);
