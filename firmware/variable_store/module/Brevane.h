// Brevane's module state and the routines its files share.
#pragma once

#include "firmware/runtime/ModuleRuntime.h"
#include "firmware/variable_store/VariableInterfaces.h"
#include "firmware/variable_store/store/VarStore.h"

#define BREVANE_MAX_STORES 4
#define BREVANE_NV_MEMORY_SIZE 0x20000
#define BREVANE_VOLATILE_SIZE 0x10000
#define LOCK_LIST_SIZE 0x10000
#define BREVANE_MAX_DATA 0x10000

typedef struct {
  // The store list in search order; the four descriptors it points to.
  NVRAM_STORE* List[BREVANE_MAX_STORES];
  UINTN Count;
  NVRAM_STORE Nv;
  NVRAM_STORE Volatile;
  NVRAM_STORE Std;
  NVRAM_STORE Mfg;
  BOOLEAN HasStd;
  BOOLEAN HasMfg;
  UINT32 StoreFlags;
  BOOLEAN StoreWasReset;

  // The non-volatile store on flash (when the hand-off record named areas).
  BOOLEAN OnFlash;
  FLASH_STORE_CONTEXT FlashStore;
  FLASH_ACCESS FlashAccess;
  EFI_PHYSICAL_ADDRESS FlashWindowBase;  // the flash window that holds both areas
  UINT64 FlashWindowSize;

  // Switches (never cleared).
  BOOLEAN RuntimeCaller;
  BOOLEAN BootServicesEnded;
  BOOLEAN LockListSealed;
  BOOLEAN EndOfPreBootLocked;
  BOOLEAN LockListEnforced;  // for the request being served

  UINT8* LockList;  // 24-byte header, then entries

  // The boot-time variable driver.
  BOOT_STORE_CONTEXT* BootContext;
  UINT8* SyncFlags;
  BOOLEAN SyncDisabled;

  UINTN EnumStore;  // store index of the last name returned
  VOID* SignatureService;
} BREVANE_GLOBALS;

extern BREVANE_GLOBALS gVar;

// --- Services (Services.cpp) ------------------------------------------------------------------
EFI_STATUS VarGetVariable(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize, VOID* Data);
EFI_STATUS VarGetNextVariableName(UINTN* NameSize, CHAR16* Name, EFI_GUID* Guid);
EFI_STATUS VarSetVariable(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize, VOID* Data,
                          BOOLEAN Enforced);
EFI_STATUS VarQueryVariableInfo(UINT32 Attributes, UINT64* MaximumStorage, UINT64* Remaining, UINT64* MaximumSize);
// Lookup in the list: store index, first record and last version.
BOOLEAN VarFind(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINTN* StoreIndex, UINT8** First, UINT8** Last);
UINTN VarStoreIndex(CONST NVRAM_STORE* Store);

// --- Validation and the core write (SetCore.cpp) --------------------------------------------------
EFI_STATUS ValidateSetRequest(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize,
                              CONST VOID* Data);
EFI_STATUS SetVariableCore(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize,
                           CONST VOID* Data);
// After records moved (reclaim, commit, defaults change): re-bind the
// defaults stores, rebuild the list and the name index.
VOID VarStoresChanged(VOID);

// --- Lock list (LockList.cpp) -------------------------------------------------------------------
EFI_STATUS LockListInit(VOID);
EFI_STATUS RequestToLock(CONST CHAR16* Name, CONST EFI_GUID* Guid);
BOOLEAN LockListHas(CONST CHAR16* Name, CONST EFI_GUID* Guid);

// --- Store list (StoreList.cpp) -----------------------------------------------------------------
EFI_STATUS BuildStoreList(VOID);
VOID BindDefaultsAndOrder(VOID);
EFI_STATUS ResetToDefaults(BOOLEAN CarryBootOrder);
// Copies the protected variables and "BootOrder" with the boot options it lists from
// Source into Dest (an image being prepared).
EFI_STATUS CopyCarriedVariables(NVRAM_STORE* Dest, NVRAM_STORE* Source, BOOLEAN Protected);
BOOLEAN VarHasDefault(CONST NVAR_VIEW* First, VOID* Context);
// Binds FlashAccess to the platform's flash service; FALSE when there is none.
BOOLEAN BindPlatformFlash(VOID);
// TRUE when [Address, Address + Size) lies in the flash window that holds the store.
BOOLEAN VarFlashWindowHolds(EFI_PHYSICAL_ADDRESS Address, UINT64 Size);

// --- Boot-time copies (Sync.cpp) ---------------------------------------------------------------
VOID SyncBootTimeCopies(BOOLEAN NonVolatile, BOOLEAN Volatile);

// --- Communication handler, protocols, store update (Handler.cpp, StoreUpdate.cpp) ------------------
EFI_STATUS EFIAPI VarCommunicationHandler(EFI_HANDLE DispatchHandle, CONST VOID* Context, VOID* CommBuffer,
                                          UINTN* CommBufferSize);
EFI_STATUS EFIAPI VarMergeStoreImage(VOID* Image, UINTN Size, BOOLEAN Commit);
EFI_STATUS EFIAPI VarMoveStore(EFI_PHYSICAL_ADDRESS MainAddress, EFI_PHYSICAL_ADDRESS BackupAddress, UINTN Size);

// --- Policy hook lists (Hooks.cpp): null-terminated, in order ---------------------------------------
extern CONST VARIABLE_WRITE_HOOK gVarFilterHooks[];      // before validation (memory-overwrite filter)
extern CONST VARIABLE_WRITE_HOOK gVarWriteHooks[];       // after validation and the lock list
extern CONST VARIABLE_AFTER_WRITE_HOOK gVarAfterWriteHooks[];
extern CONST VARIABLE_READ_HOOK gVarReadHooks[];
// An authenticated request as the core write hands it to the policy.
typedef struct {
  CONST CHAR16* Name;
  CONST EFI_GUID* Guid;
  UINT32 Attributes;
  CONST VOID* Data;       // in: the request's data; out: what to store
  UINTN DataSize;
  NVRAM_STORE* Store;     // the variable as stored now (nulls when it is new)
  UINT8* First;
  UINT64 AuthValue;       // out: the timestamp or monotonic count to store
  UINT8 AuthDigest[32];   // out: the key digest of a new variable
} VAR_AUTH_REQUEST;
// Inside the core write, for authenticated requests and stored authenticated
// variables: null = not supported. EFI_ALREADY_STARTED = nothing to write.
extern EFI_STATUS (*CONST gVarAuthenticatedWrite)(VAR_AUTH_REQUEST* Request);
VOID VarPoliciesAtReadyToLock(VOID);
VOID VarPoliciesAtStartUp(VOID);
VOID VarPoliciesAtEndOfPreBoot(VOID);

// Small helpers.
BOOLEAN VarSameGuid(CONST EFI_GUID* A, CONST EFI_GUID* B);
UINTN VarNameLength(CONST CHAR16* Name);  // characters, bounded
extern CONST EFI_GUID gVarMailboxGuid;
extern CONST EFI_GUID gHwErrRecGuid;
extern CONST EFI_GUID gImageSecurityGuid;  // "db", "dbx", "dbt", "dbr"
