// The variable store: area format, NVAR records, GUID table, version chains,
// the record-writing protocol, reclaim and the name index. Everything here
// works on one NVRAM_STORE at a time through its STORE_OPS, so the same code
// serves flash areas (written through to flash), memory-only stores and the
// compacted images built in scratch buffers. docs/variable-store.md has the
// byte layouts and the choices made where the rules left room.
#pragma once

#include "uefi/UefiBaseType.h"

// ---------------------------------------------------------------------------
// Area format (one flash copy; main and backup share it). Little-endian.
//   0   16  zero vector            40  4  signature "_FVH" (0x4856465F)
//   16  16  file-system GUID       44  4  attributes
//   32   8  FvLength = area size   48  2  HeaderLength = 72
//   50   2  checksum               52  2  ExtHeaderOffset: 0 or 72..212
//   D   24  file header: name GUID CEF5B9A3-..., Type at D+18 = 0x01,
//           Size at D+20 (24 bits) = area size - D, State at D+23 (complemented)
//   D+24    records, erased space, GUID table at the top
// D = 72 without an extended header, else ExtHeaderOffset + ExtHeaderSize
// (32 bits at ExtHeaderOffset + 16, 20..160) rounded up to 8.
// ---------------------------------------------------------------------------
#define AREA_FV_SIGNATURE 0x4856465Fu
#define AREA_HEADER_LENGTH 72
#define AREA_FILE_HEADER_SIZE 24
#define AREA_FILE_TYPE_RAW 0x01

// Area states (the State byte holds their complement).
#define AREA_STATE_HEADER_CONSTRUCTION 0x01
#define AREA_STATE_HEADER_VALID 0x02
#define AREA_STATE_DATA_VALID 0x04
#define AREA_STATE_MARKED_FOR_UPDATE 0x08
#define AREA_STATE_DELETED 0x10
#define AREA_STATE_INVALID_BITS 0xE0
#define AREA_STATE_NO_STORE 0x20  // an erased State byte

#define AREA_STORED_WRITING 0xFC     // state 0x03: header written, records not yet valid
#define AREA_STORED_DELIVERED 0xF8   // state 0x07: valid as delivered
#define AREA_STORED_IN_USE 0xF0      // state 0x0F: valid, in use
#define AREA_STORED_SUPERSEDED 0xE0  // state 0x1F: superseded by the other area

// ---------------------------------------------------------------------------
// NVAR record:
//   0 4 Signature "NVAR" (0x5241564E); all ones while being written
//   4 2 Size of the whole record, 11..0xFFFE
//   6 3 Next: distance to the next version; 0xFFFFFF = none
//   9 1 Flags
//   10  GUID: 1-byte table index, or 16 bytes with NVAR_FLAG_FULL_GUID;
//       absent in data-only records
//   ..  Name, zero-terminated, 8-bit with NVAR_FLAG_ASCII_NAME else UCS-2;
//       absent in data-only records
//   ..  Data
//   end-E  extended header with NVAR_FLAG_EXT_HEADER; its last two bytes are E
// ---------------------------------------------------------------------------
#define NVAR_SIGNATURE 0x5241564Eu
#define NVAR_HEADER_SIZE 10
#define NVAR_NEXT_NONE 0xFFFFFFu

#define NVAR_FLAG_RUNTIME 0x01
#define NVAR_FLAG_ASCII_NAME 0x02
#define NVAR_FLAG_FULL_GUID 0x04
#define NVAR_FLAG_DATA_ONLY 0x08
#define NVAR_FLAG_EXT_HEADER 0x10
#define NVAR_FLAG_HW_ERROR 0x20
#define NVAR_FLAG_AUTH_WRITE 0x40
#define NVAR_FLAG_VALID 0x80

#define NVAR_EXT_CHECKSUM 0x01
#define NVAR_EXT_AUTH_BITS 0x30
#define NVAR_EXT_AUTH_FIRST_SIZE 43  // flags, 64-bit value, 32-byte key digest, E
#define NVAR_EXT_AUTH_DATA_SIZE 11   // flags, 64-bit value, E

#define GUID_TABLE_MAX 256
// Space a record write leaves below the GUID table.
#define STORE_WRITE_RESERVE 26

// UEFI variable attributes.
#define EFI_VARIABLE_NON_VOLATILE 0x01
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x02
#define EFI_VARIABLE_RUNTIME_ACCESS 0x04
#define EFI_VARIABLE_HARDWARE_ERROR_RECORD 0x08
#define EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS 0x10
#define EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS 0x20
#define EFI_VARIABLE_APPEND_WRITE 0x40

// Store properties.
#define STORE_PROP_NON_VOLATILE 0x01
#define STORE_PROP_DEFAULTS 0x02
#define STORE_PROP_SKIP_EARLIER_NAMES 0x04

// Progress and error codes of the store.
#define STORE_PROGRESS_REWRITE 0x03108001u
#define STORE_PROGRESS_DEFAULTS 0x03108002u
#define STORE_ERROR_FLASH 0x00051008u
#define STORE_CODE_PROGRESS 0x00000001u
#define STORE_CODE_ERROR 0x80000002u
// RewriteArea of a store with a single area: it was erased in place.
#define STORE_WARN_SINGLE_AREA ((EFI_STATUS)0x4000000000000001ull)
// CheckStore: the caller must look the variable up again.
#define STORE_CHECK_RELOADED ((EFI_STATUS)3)
#define STORE_CHECK_MEDIA_CHANGED ((EFI_STATUS)5)

typedef struct _NVRAM_STORE NVRAM_STORE;

// The nine store access operations, in this order.
typedef struct {
  BOOLEAN (*BeginWrite)(NVRAM_STORE* Store, UINT8* Address, UINTN Size);
  VOID (*EndWrite)(NVRAM_STORE* Store, UINT8* Address, UINTN Size);
  BOOLEAN (*Erase)(NVRAM_STORE* Store, UINT8* Address, UINTN Size);
  BOOLEAN (*Program)(NVRAM_STORE* Store, UINT8* Address, UINTN Size, CONST VOID* Source);
  EFI_STATUS (*RewriteArea)(NVRAM_STORE* Store, UINT8* Image, UINTN Size);
  EFI_STATUS (*CommitArea)(NVRAM_STORE* Store, BOOLEAN Failed, UINT8* Image);
  VOID (*ConvertPointers)(NVRAM_STORE* Store);
  EFI_STATUS (*CheckArea)(NVRAM_STORE* Store, UINT8* Image);
  EFI_STATUS (*ReloadArea)(NVRAM_STORE* Store, UINT8* Image, UINTN Size, UINT32 Flags, UINTN* RecordsOffset);
} STORE_OPS;

struct _NVRAM_STORE {
  UINT8* Start;           // store image
  UINTN Size;
  UINTN RecordsOffset;    // D + 24 for areas, 0 for memory stores and defaults
  UINT8* GuidTableTop;    // Start + Size - 16: entry 0
  UINT16 GuidCount;
  UINT8* FirstRecord;     // first valid record found by the scan (null: none)
  UINT8* FreePointer;     // end of the span walked by record sizes
  UINT16 LastRecordSize;
  UINT8* LastFound;       // cached first record of the last variable found
  UINT8 Properties;
  CONST STORE_OPS* Ops;
  VOID* OpsContext;
  // Free space between FreePointer and the GUID table is not all erased (a
  // damaged header, a cut write): the next write reclaims first.
  BOOLEAN FreeSpaceDirty;
};

// Services the store needs from its host (the module, or a test).
typedef struct {
  VOID* (*Allocate)(UINTN Size);
  VOID (*Free)(VOID* Buffer);
  VOID (*Report)(UINT32 Type, UINT32 Value);
  BOOLEAN* BootServicesEnded;  // reports are made only while this is FALSE
} STORE_ENVIRONMENT;
extern STORE_ENVIRONMENT gStoreEnv;
VOID StoreReport(UINT32 Type, UINT32 Value);

// --- Area header --------------------------------------------------------------------
// Data offset D of a firmware volume whose header (at least the first
// min(Size, 232) bytes) is at Volume: 0 when the signature, HeaderLength or
// extended header rule does not hold. FvLength is left to the caller.
UINTN FvDataOffset(CONST UINT8* Volume, UINTN Size);
// Data offset D of an area image, 0 when the header makes the area unusable.
// The file header at D must carry the store GUID, type 0x01 and size Size - D.
UINTN AreaDataOffset(CONST UINT8* Area, UINTN Size);
// Decoded state of an area (AREA_STATE_NO_STORE for an erased or unusable header).
UINT8 AreaState(CONST UINT8* Area, UINTN Size);
BOOLEAN AreaStateUsable(UINT8 State);
// 0 main, 1 backup, -1 neither.
INTN SelectArea(UINT8 MainState, UINT8 BackupState);
// Writes signature, HeaderLength 72, ExtHeaderOffset 0, FvLength and the file
// header (State = StoredState) into Area; returns the records offset (96).
UINTN AreaWriteHeader(UINT8* Area, UINTN Size, UINT8 StoredState);
extern CONST EFI_GUID gNvramFileGuid;

// --- Records --------------------------------------------------------------------------
typedef struct {
  UINT8* Record;
  UINT16 Size;
  UINT32 Next;
  UINT8 Flags;
  CONST EFI_GUID* Guid;   // null for data-only records or a missing table entry
  UINT8* Name;            // null for data-only records
  UINTN NameBytes;        // with the terminator
  UINT8* Data;
  UINTN DataSize;
  UINT8* Ext;             // extended header or null
  UINT16 ExtSize;
} NVAR_VIEW;

// Decodes the record at Record; FALSE when it is not a valid record of Store
// (signature, flags, size, bounds, Next rule, name terminated, checksum).
BOOLEAN RecordView(CONST NVRAM_STORE* Store, UINT8* Record, NVAR_VIEW* View);
// The last version along the chain that starts at First (a valid record).
UINT8* RecordLastVersion(CONST NVRAM_STORE* Store, UINT8* First);
// Compares the record's name with a UCS-2 name (8-bit names widened).
BOOLEAN RecordNameEquals(CONST NVAR_VIEW* View, CONST CHAR16* Name);
// Name length in characters (without terminator).
UINTN RecordNameLength(CONST NVAR_VIEW* View);
CHAR16 RecordNameChar(CONST NVAR_VIEW* View, UINTN Index);
// UEFI attributes of a variable from its first record's flags and the store.
UINT32 RecordAttributes(CONST NVRAM_STORE* Store, CONST NVAR_VIEW* First);
// The authenticated value and digest of a record (nulls when it has none).
VOID RecordAuthInfo(CONST NVAR_VIEW* View, UINT64* Value, CONST UINT8** Digest);

// --- Scan, lookup, enumeration ------------------------------------------------------------
// Walks the records, sets FirstRecord, FreePointer, GuidCount, FreeSpaceDirty.
VOID ScanStore(NVRAM_STORE* Store);
// Initialises a descriptor over an image and scans it.
VOID StoreInit(NVRAM_STORE* Store, UINT8* Start, UINTN Size, UINTN RecordsOffset, UINT8 Properties,
               CONST STORE_OPS* Ops, VOID* OpsContext);
// The first record of the live variable Name/Guid, or null (linear walk).
UINT8* StoreFindVariable(NVRAM_STORE* Store, CONST CHAR16* Name, CONST EFI_GUID* Guid);
// Live first records in record order: pass null to start. Null at the end.
UINT8* StoreNextVariable(CONST NVRAM_STORE* Store, UINT8* After);
// Bytes the records may still use (GUID table and reserve excluded).
UINTN StoreFreeSpace(CONST NVRAM_STORE* Store);

// --- Writing ------------------------------------------------------------------------------
typedef struct {
  CONST CHAR16* Name;
  CONST EFI_GUID* Guid;
  UINT32 Attributes;
  CONST VOID* Data;
  UINTN DataSize;
  CONST VOID* OldData;     // prepended (append writes)
  UINTN OldDataSize;
  UINT64 AuthValue;        // monotonic count or timestamp value
  CONST UINT8* AuthDigest; // 32 bytes, or null for zeros
  BOOLEAN ForceFullGuid;   // the earlier version stored its GUID in full
  // With Name null: the name bytes of an existing record, copied as they are
  // (with their terminator); RecordNameNarrow tells their width.
  CONST UINT8* RecordName;
  UINTN RecordNameBytes;
  BOOLEAN RecordNameNarrow;
  // WriteDataRecord: the current last version when the caller knows it
  // (from the name index); null to walk the chain.
  UINT8* LastVersion;
} NVAR_WRITE;

// New first record. EFI_OUT_OF_RESOURCES when it does not fit,
// EFI_DEVICE_ERROR when programming failed (FreePointer skips the damage).
EFI_STATUS WriteNewRecord(NVRAM_STORE* Store, CONST NVAR_WRITE* Write);
// New version of the variable whose first record is First. Nothing is
// written (EFI_SUCCESS) when the data equals the current data and no append
// is asked; EFI_INVALID_PARAMETER when the attributes disagree.
EFI_STATUS WriteDataRecord(NVRAM_STORE* Store, UINT8* First, CONST NVAR_WRITE* Write);
// Clears the valid flag of the first record.
EFI_STATUS DeleteRecord(NVRAM_STORE* Store, UINT8* First);
// TRUE when updating this variable needs a fresh store: its last version's
// Next link was programmed but does not lead to a valid record.
BOOLEAN RecordChainBroken(CONST NVRAM_STORE* Store, UINT8* First);

// --- Memory operations ------------------------------------------------------------------
extern CONST STORE_OPS gMemoryStoreOps;

// --- Scratch buffers ----------------------------------------------------------------------
EFI_STATUS ScratchInit(UINTN Size);  // three buffers of max(Size, 64 KiB)
UINT8* ScratchAcquire(UINTN Size);   // null when none is free or Size is too large
VOID ScratchRelease(UINT8* Buffer);
UINTN ScratchBufferSize(VOID);

// --- Compaction, commit, reclaim ----------------------------------------------------------
// Protected list (pass 2, resets, merges). TRUE when Name/Guid is on it.
BOOLEAN StoreIsProtected(CONST CHAR16* Name, CONST EFI_GUID* Guid);
BOOLEAN StoreViewIsProtected(CONST NVAR_VIEW* View);
// TRUE for a name the second reclaim pass keeps by itself (besides the
// variables that also exist in a defaults store).
BOOLEAN StoreNameKeptInPass2(CONST CHAR16* Name, CONST EFI_GUID* Guid);
extern CONST EFI_GUID gDefaultsGuid;
extern CONST EFI_GUID gPeiVariableGuid;
extern CONST EFI_GUID gEfiGlobalVariableGuid;

// Decides which variables a compaction copies. Returns TRUE to keep.
typedef BOOLEAN (*STORE_KEEP_FILTER)(CONST NVRAM_STORE* Source, CONST NVAR_VIEW* First, VOID* Context);

// Builds a compacted copy of Source in Image (Source->Size bytes): header
// bytes copied, every kept live variable as one new record. Image gets a
// descriptor with memory operations.
EFI_STATUS StoreCompact(CONST NVRAM_STORE* Source, UINT8* Image, NVRAM_STORE* ImageStore,
                        STORE_KEEP_FILTER Keep, VOID* Context);
// Copies one live variable (last version, attributes, auth info) into Dest.
EFI_STATUS StoreCopyVariable(NVRAM_STORE* Dest, CONST NVRAM_STORE* Source, UINT8* First);
// Writes the compacted image as the store's new content and rescans.
EFI_STATUS CommitImage(NVRAM_STORE* Store, UINT8* Image, CONST NVRAM_STORE* ImageStore);

// A pending write for Reclaim: the first record of the variable it replaces
// (or null) and the whole new record to write (for an append, OldData holds
// the current data).
typedef struct {
  UINT8* Replaced;
  NVAR_WRITE Write;
} RECLAIM_REQUEST;
// Decides whether a variable also exists in a defaults store (pass 2).
typedef BOOLEAN (*STORE_HAS_DEFAULT)(CONST NVAR_VIEW* First, VOID* Context);
EFI_STATUS Reclaim(NVRAM_STORE* Store, RECLAIM_REQUEST* Request, STORE_HAS_DEFAULT HasDefault, VOID* Context);

// --- Name index ---------------------------------------------------------------------------
#define NAME_INDEX_BUCKETS 27
#define NAME_INDEX_POOL_SIZE 0x10000
EFI_STATUS NameIndexInit(VOID);
VOID NameIndexClear(VOID);
VOID NameIndexSetEnabled(BOOLEAN Enabled);
BOOLEAN NameIndexUsable(VOID);
// Adds every live variable of the store (index StoreIndex).
VOID NameIndexAddStore(NVRAM_STORE* Store, UINT32 StoreIndex);
VOID NameIndexAdd(NVRAM_STORE* Store, UINT32 StoreIndex, UINT8* First);
VOID NameIndexRemove(UINT8* First);
VOID NameIndexUpdateLast(NVRAM_STORE* Store, UINT8* First, UINT8* Last);
// Lookup in one store. Sets *Found to the first record (or null); returns
// FALSE when the index cannot answer (disabled or overflowed).
BOOLEAN NameIndexLookup(NVRAM_STORE* Store, UINT32 StoreIndex, CONST CHAR16* Name, CONST EFI_GUID* Guid,
                        UINT8** Found, UINT8** Last);
UINTN NameIndexNodeCount(VOID);

// --- Flash operations ---------------------------------------------------------------------
// The platform's flash, by linear flash address. Erase works on whole
// blocks (BlockSize, 4,096 on this board).
typedef struct {
  EFI_STATUS (*Read)(VOID* Context, UINT64 Address, UINTN Size, VOID* Buffer);
  EFI_STATUS (*Erase)(VOID* Context, UINT64 Address, UINTN Size);
  EFI_STATUS (*Write)(VOID* Context, UINT64 Address, UINTN Size, CONST VOID* Buffer);
  EFI_STATUS (*EnableWrites)(VOID* Context, BOOLEAN Enable);
  VOID* Context;
  UINTN BlockSize;
} FLASH_ACCESS;

// A store in two flash areas (main and backup; backup 0 = none). The shadow
// (Store->Start) mirrors the area in the main role; Swapped tells that the
// roles were swapped (the backup area is in use).
typedef struct {
  CONST FLASH_ACCESS* Flash;
  UINT64 AreaAddress[2];
  UINTN AreaSize;
  BOOLEAN Swapped;
  BOOLEAN RewriteSwapped;  // the running rewrite swapped the roles
} FLASH_STORE_CONTEXT;

extern CONST STORE_OPS gFlashStoreOps;
UINT64 FlashMainAddress(CONST FLASH_STORE_CONTEXT* Context);
// Reads both areas, selects one (SelectArea), copies it into Shadow and
// moves a delivered area (state 0x07) to in use. EFI_VOLUME_CORRUPTED when
// neither area is usable (Shadow then holds erased bytes).
EFI_STATUS FlashStoreOpen(FLASH_STORE_CONTEXT* Context, UINT8* Shadow, UINTN* RecordsOffset);
