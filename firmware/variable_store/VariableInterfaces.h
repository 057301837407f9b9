// What Brevane offers and expects at its edges: the two variable protocols,
// the store-update protocol, the caller-phase switch, the communication
// buffer of the boot-time and runtime side, the hand-off records of the
// pre-memory phase and the boot-time variable driver, and the hook types
// through which the variable policies plug into the services.
#pragma once

#include "uefi/UefiTables.h"

// --- Protocols and tables ---------------------------------------------------------------------
// ED32D533-99E6-4209-9CC0-2D72CDD998A7: the SMM variable protocol (lock list not enforced).
#define SMM_VARIABLE_PROTOCOL_GUID {0xED32D533, 0x99E6, 0x4209, {0x9C, 0xC0, 0x2D, 0x72, 0xCD, 0xD9, 0x98, 0xA7}}
// 45AC8863-E3FA-4A38-A23C-00BCD10CBD50: the mailbox GUID: the protocol with the lock list enforced,
// the communication handler type and the "NvramMailBox" variable's GUID.
#define VARIABLE_MAILBOX_GUID {0x45AC8863, 0xE3FA, 0x4A38, {0xA2, 0x3C, 0x00, 0xBC, 0xD1, 0x0C, 0xBD, 0x50}}
// F3224A5E-17A3-47C2-A38B-481456863C74: store update.
#define STORE_UPDATE_PROTOCOL_GUID {0xF3224A5E, 0x17A3, 0x47C2, {0xA3, 0x8B, 0x48, 0x14, 0x56, 0x86, 0x3C, 0x74}}
// F7CA7568-5A09-4D2C-8A9B-758468592AE2: SMST configuration table entry, 8 bytes holding a
// pointer to SetCallerPhase.
#define CALLER_PHASE_TABLE_GUID {0xF7CA7568, 0x5A09, 0x4D2C, {0x8A, 0x9B, 0x75, 0x84, 0x68, 0x59, 0x2A, 0xE2}}
// 47B7FA8C-F4BD-4AF6-8200-333086F0D2C8: SMM ready-to-lock.
#define SMM_READY_TO_LOCK_PROTOCOL_GUID {0x47B7FA8C, 0xF4BD, 0x4AF6, {0x82, 0x00, 0x33, 0x30, 0x86, 0xF0, 0xD2, 0xC8}}
// 6E057ECF-FA99-4F39-95BC-59F9921D17E4: end of the authenticated-variable pre-boot phase.
#define END_OF_PRE_BOOT_PROTOCOL_GUID {0x6E057ECF, 0xFA99, 0x4F39, {0x95, 0xBC, 0x59, 0xF9, 0x92, 0x1D, 0x17, 0xE4}}
// C0EC00FD-C2F8-4E47-90EF-9C8155285BEC: the store hand-off HOB of the pre-memory phase.
#define NVRAM_HOB_GUID {0xC0EC00FD, 0xC2F8, 0x4E47, {0x90, 0xEF, 0x9C, 0x81, 0x55, 0x28, 0x5B, 0xEC}}
// 9F7D5E81-252A-40E3-9106-D345255008BC: HOBs carrying pre-memory-phase variables.
#define PEI_VARIABLE_HOB_GUID {0x9F7D5E81, 0x252A, 0x40E3, {0x91, 0x06, 0xD3, 0x45, 0x25, 0x50, 0x08, 0xBC}}
// 9221315B-30BB-46B5-813E-1B1BF4712BD3: firmware-volume file with the default store (raw section).
#define DEFAULT_STORE_FILE_GUID {0x9221315B, 0x30BB, 0x46B5, {0x81, 0x3E, 0x1B, 0x1B, 0xF4, 0x71, 0x2B, 0xD3}}
// 220E73B6-6BDB-4413-8405-B974B108619A: the firmware-volume protocol.
#define FIRMWARE_VOLUME2_PROTOCOL_GUID {0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}}
#define EFI_SECTION_RAW 0x19

typedef struct {
  EFI_GET_VARIABLE GetVariable;
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;
  EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
} SMM_VARIABLE_PROTOCOL;

typedef EFI_STATUS(EFIAPI* STORE_MERGE_IMAGE)(VOID* Image, UINTN Size, BOOLEAN Commit);
typedef EFI_STATUS(EFIAPI* STORE_MOVE)(EFI_PHYSICAL_ADDRESS MainAddress, EFI_PHYSICAL_ADDRESS BackupAddress, UINTN Size);
typedef struct {
  STORE_MERGE_IMAGE MergeStoreImage;
  STORE_MOVE MoveStore;
} STORE_UPDATE_PROTOCOL;

// RuntimeCaller := (Flag == 0).
typedef VOID(EFIAPI* SET_CALLER_PHASE)(UINTN Flag);

// The firmware-volume protocol: only ReadSection is used (UEFI PI signature;
// the other members are opaque here).
typedef struct _FIRMWARE_VOLUME2_PROTOCOL FIRMWARE_VOLUME2_PROTOCOL;
typedef EFI_STATUS(EFIAPI* FV_READ_SECTION)(CONST FIRMWARE_VOLUME2_PROTOCOL* This, CONST EFI_GUID* NameGuid,
                                             UINT8 SectionType, UINTN SectionInstance, VOID** Buffer,
                                             UINTN* BufferSize, UINT32* AuthenticationStatus);
struct _FIRMWARE_VOLUME2_PROTOCOL {
  VOID* GetVolumeAttributes;
  VOID* SetVolumeAttributes;
  VOID* ReadFile;
  FV_READ_SECTION ReadSection;
  VOID* WriteFile;
  VOID* GetNextFile;
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  VOID* GetInfo;
  VOID* SetInfo;
};

// --- Communication buffer -------------------------------------------------------------------
// Every request starts with the 64-bit command; the status replaces it on return.
//   get / set variable:   0 Command, 8 GUID, 24 Attributes (32), 28 spare, 32 NameSize (64),
//                         40 DataSize (64), 48 Name, 48 + NameSize Data;
//                         total = 48 + NameSize + DataSize
//   get next name:        0 Command, 8 NameSize (64), 16 GUID, 32 Name; total = 32 + NameSize
//   query variable info:  0 Command, 8 Attributes (32), 16 MaximumVariableStorageSize,
//                         24 RemainingVariableStorageSize, 32 MaximumVariableSize; total = 40
//   request to lock:      0 Command, 8 NameSize, 16 GUID, 32 Name; total = 32 + NameSize
//   exit boot services, end of pre-boot lock: the command alone; total = 8
#define VAR_COMM_GET_VARIABLE 0xC000000000000000ull
#define VAR_COMM_GET_NEXT_NAME 0xC000000000000001ull
#define VAR_COMM_SET_VARIABLE 0xC000000000000002ull
#define VAR_COMM_QUERY_INFO 0xC000000000000003ull
#define VAR_COMM_REQUEST_TO_LOCK 0xC000000000000004ull
#define VAR_COMM_EXIT_BOOT_SERVICES 0xC000000000000005ull
#define VAR_COMM_END_OF_PRE_BOOT 0xC000000000000006ull
#define VAR_COMM_VARIABLE_HEADER 48
#define VAR_COMM_NAME_HEADER 32
#define VAR_COMM_QUERY_SIZE 40

// --- Hand-off from the pre-memory phase -----------------------------------------------------------
// GUID HOB NVRAM_HOB_GUID, data at HOB offset 24:
//   24 MainAreaAddress (64)  32 BackupAreaAddress (64, 0 = none)  40 AreaSize (32)  48 StoreFlags (32)
// (offsets from the HOB start)
#define NVRAM_HOB_MAIN 24
#define NVRAM_HOB_BACKUP 32
#define NVRAM_HOB_SIZE 40
#define NVRAM_HOB_FLAGS 48
#define NVRAM_HOB_LENGTH 56
#define STORE_FLAG_MFG_FIRST 0x01
#define STORE_FLAG_RESET 0x02
#define STORE_FLAG_STD_FIRST 0x04
#define STORE_FLAG_MEMORY_ONLY 0x08

// --- The boot-time variable driver -----------------------------------------------------------
// "NvramMailBox" (GUID VARIABLE_MAILBOX_GUID, volatile, 32 bytes), published by
// the boot-time variable driver before Brevane starts.
typedef struct {
  EFI_PHYSICAL_ADDRESS StoreContext;  // BOOT_STORE_CONTEXT
  EFI_PHYSICAL_ADDRESS SyncFlags;     // two bytes shared with the driver
  UINT8 Merge;                        // nonzero: merge its non-volatile store into ours
  UINT8 Reserved[3];
  UINT32 Registration;                // registration slot
  EFI_PHYSICAL_ADDRESS ReadyFunction; // VOID EFIAPI (VOID), called once the services are up
} NVRAM_MAILBOX;
static_assert(sizeof(NVRAM_MAILBOX) == 32, "NvramMailBox holds 32 bytes");

// The driver's store context: its copy of the non-volatile store (an area
// image whose records start at NvRecordsOffset) and its volatile store range.
typedef struct {
  EFI_PHYSICAL_ADDRESS NvStart;
  UINT64 NvSize;
  UINT64 NvRecordsOffset;
  EFI_PHYSICAL_ADDRESS VolatileStart;
  UINT64 VolatileSize;
} BOOT_STORE_CONTEXT;

// Sync flag area: byte 0 = 1 when the copies can no longer be trusted;
// byte 1 bit 0x01 non-volatile copy refreshed, 0x02 volatile copy refreshed.
#define SYNC_COPIES_INVALID 0
#define SYNC_REFRESHED 1
#define SYNC_NV_REFRESHED 0x01
#define SYNC_VOLATILE_REFRESHED 0x02

typedef VOID(EFIAPI* NVRAM_READY_FUNCTION)(VOID);

// --- Policy hooks -------------------------------------------------------------------------------
// A hook answers EFI_UNSUPPORTED to let the request go on; any other status
// ends the request with that status.
typedef EFI_STATUS (*VARIABLE_READ_HOOK)(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32* Attributes,
                                         UINTN* DataSize, VOID* Data);
typedef EFI_STATUS (*VARIABLE_WRITE_HOOK)(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes,
                                          UINTN DataSize, VOID* Data);
// Runs after the core write; may change the request's status.
typedef VOID (*VARIABLE_AFTER_WRITE_HOOK)(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes,
                                          UINTN DataSize, VOID* Data, EFI_STATUS* Status);
