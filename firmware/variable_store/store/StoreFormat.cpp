// Area headers, area states and selection, record decoding, the store scan,
// lookup and enumeration. Everything read here may come from outside (a
// flash image written by an update, a file imported by a tool): every field
// is checked against the store's bounds before it is used.
#include "firmware/runtime/base/BaseMemory.h"
#include "firmware/variable_store/store/StoreBytes.h"
#include "firmware/variable_store/store/VarStore.h"

// CEF5B9A3-476D-497F-9FDC-E98143E0422C: the file that holds the records.
CONST EFI_GUID gNvramFileGuid = {0xCEF5B9A3, 0x476D, 0x497F, {0x9F, 0xDC, 0xE9, 0x81, 0x43, 0xE0, 0x42, 0x2C}};

// Until the host fills this in, each pointer is null and StoreReport drops its reports silently.
STORE_ENVIRONMENT gStoreEnv = {nullptr, nullptr, nullptr, nullptr};

VOID StoreReport(UINT32 Type, UINT32 Value) {
  if (gStoreEnv.Report == nullptr) return;
  // A null BootServicesEnded counts as "not ended", so such a host still gets its reports.
  if (gStoreEnv.BootServicesEnded != nullptr && *gStoreEnv.BootServicesEnded) return;
  gStoreEnv.Report(Type, Value);
}

// --- Area header ------------------------------------------------------------------------

UINTN FvDataOffset(CONST UINT8* Volume, UINTN Size) {
  // The fixed header must be present in full before its fields are read; 0 serves as the failure
  // value because a real offset is at least 72.
  if (Volume == nullptr || Size < AREA_HEADER_LENGTH) return 0;
  if (StoreRead32(Volume + 40) != AREA_FV_SIGNATURE || StoreRead16(Volume + 48) != AREA_HEADER_LENGTH) return 0;
  const UINT16 ExtOffset = StoreRead16(Volume + 52);
  if (ExtOffset == 0) return AREA_HEADER_LENGTH;
  // The 20 bytes needed are the extended header's fixed part, whose size field at +16 is read
  // next. With the offset capped at 212, nothing beyond byte 232 is touched.
  if (ExtOffset < 72 || ExtOffset > 212 || (UINTN)ExtOffset + 20 > Size) return 0;
  const UINT32 ExtSize = StoreRead32(Volume + ExtOffset + 16);
  if (ExtSize < 20 || ExtSize > 160) return 0;
  // Rounds up to a multiple of 8: offset 96 with size 20 gives 116, then 120. The result is not
  // compared with Size here, so a caller must do that before using it.
  return ((UINTN)ExtOffset + ExtSize + 7) & ~(UINTN)7;
}

// Returns the offset of the file header, not of the records, which start AREA_FILE_HEADER_SIZE
// bytes later.
UINTN AreaDataOffset(CONST UINT8* Area, UINTN Size) {
  if (Area == nullptr || Size < AREA_HEADER_LENGTH + AREA_FILE_HEADER_SIZE) return 0;
  // The recorded length must match exactly, so an image cut short or taken with the wrong area
  // size is refused.
  if (StoreRead64(Area + 32) != Size) return 0;
  const UINTN D = FvDataOffset(Area, Size);
  if (D == 0 || D + AREA_FILE_HEADER_SIZE > Size) return 0;
  CONST UINT8* File = Area + D;
  if (CompareMem(File, &gNvramFileGuid, sizeof(EFI_GUID)) != 0) return 0;
  if (File[18] != AREA_FILE_TYPE_RAW) return 0;
  // The file size field has 24 bits, so the expected size is masked the same way before comparing.
  if (StoreRead24(File + 20) != ((Size - D) & 0xFFFFFF)) return 0;
  return D;
}

// The byte is stored complemented, so moving to a later state only clears stored bits, which flash
// can do without an erase: 0xF8 decodes to 0x07, 0xF0 to 0x0F. An erased 0xFF decodes to 0 and is
// reported as AREA_STATE_NO_STORE.
UINT8 AreaState(CONST UINT8* Area, UINTN Size) {
  const UINTN D = AreaDataOffset(Area, Size);
  if (D == 0) return AREA_STATE_NO_STORE;
  const UINT8 State = (UINT8)~Area[D + 23];
  return State == 0 ? (UINT8)AREA_STATE_NO_STORE : State;
}

// AREA_STATE_NO_STORE lies within the invalid bits, so it fails here too. A superseded area (0x1F)
// still passes; SelectArea ranks it lower instead of discarding it.
BOOLEAN AreaStateUsable(UINT8 State) {
  return (State & AREA_STATE_DATA_VALID) != 0 && (State & AREA_STATE_INVALID_BITS) == 0;
}

// With one usable area the choice is forced. With two, an area not marked deleted beats a deleted
// one, and main wins if both are deleted. Otherwise main yields only when it is marked for update
// and backup is not: M 0x0F with B 0x07 gives 1, while 0x0F with 0x0F gives 0.
INTN SelectArea(UINT8 M, UINT8 B) {
  const BOOLEAN MainUsable = AreaStateUsable(M), BackupUsable = AreaStateUsable(B);
  if (!(MainUsable && BackupUsable)) return MainUsable ? 0 : (BackupUsable ? 1 : -1);
  if (B & AREA_STATE_DELETED) return 0;
  if (M & AREA_STATE_DELETED) return 1;
  if (M & AREA_STATE_MARKED_FOR_UPDATE) return (B & AREA_STATE_MARKED_FOR_UPDATE) ? 0 : 1;
  return 0;
}

// Sets only the fields that AreaDataOffset and AreaState read; other header bytes keep what the
// buffer held. StoredState is the complemented byte, such as AREA_STORED_WRITING, not a decoded
// state.
UINTN AreaWriteHeader(UINT8* Area, UINTN Size, UINT8 StoredState) {
  StoreWrite64(Area + 32, Size);
  StoreWrite32(Area + 40, AREA_FV_SIGNATURE);
  StoreWrite16(Area + 48, AREA_HEADER_LENGTH);
  // A zero extended offset makes FvDataOffset return 72, which is where the file header is placed
  // below.
  StoreWrite16(Area + 52, 0);
  UINT8* File = Area + AREA_HEADER_LENGTH;
  CopyMem(File, &gNvramFileGuid, sizeof(EFI_GUID));
  File[18] = AREA_FILE_TYPE_RAW;
  StoreWrite24(File + 20, (UINT32)(Size - AREA_HEADER_LENGTH));
  File[23] = StoredState;
  return AREA_HEADER_LENGTH + AREA_FILE_HEADER_SIZE;
}

// --- Records ------------------------------------------------------------------------------

namespace {

UINT8* RecordsBegin(CONST NVRAM_STORE* Store) { return Store->Start + Store->RecordsOffset; }
UINT8* StoreEnd(CONST NVRAM_STORE* Store) { return Store->Start + Store->Size; }
// Records lie below FreePointer once the store is scanned.
UINT8* RecordsLimit(CONST NVRAM_STORE* Store) {
  // FreePointer is null only between StoreInit and the end of the scan's first walk; until then
  // the whole image is the bound.
  return Store->FreePointer != nullptr ? Store->FreePointer : StoreEnd(Store);
}

// The 8-bit sum over size, flags and body must come to zero. The signature and Next are left out;
// Next is programmed after the record is complete and would otherwise upset the sum.
BOOLEAN ChecksumHolds(CONST UINT8* Record, UINT16 Size) {
  UINT8 Sum = (UINT8)(Record[4] + Record[5] + Record[9]);
  for (UINTN I = NVAR_HEADER_SIZE; I < Size; ++I) Sum = (UINT8)(Sum + Record[I]);
  return Sum == 0;
}

}  // namespace

// View is filled in as decoding proceeds, so after FALSE its contents may be partial and must not
// be used. A record with its valid flag cleared still decodes; callers wanting live variables test
// NVAR_FLAG_VALID themselves.
BOOLEAN RecordView(CONST NVRAM_STORE* Store, UINT8* Record, NVAR_VIEW* View) {
  UINT8* Limit = RecordsLimit(Store);
  // The range tests come before the subtraction, whose unsigned result would be huge for a Record
  // past Limit.
  if (Record < RecordsBegin(Store) || Record >= Limit || (UINTN)(Limit - Record) < NVAR_HEADER_SIZE) return FALSE;
  const UINT16 Size = StoreRead16(Record + 4);
  const UINT8 Flags = Record[9];
  // A record whose writing was cut short still has an erased signature and is rejected here.
  if (StoreRead32(Record) != NVAR_SIGNATURE || Flags == 0xFF) return FALSE;
  if (Size <= NVAR_HEADER_SIZE || Size == 0xFFFF || Size > (UINTN)(Limit - Record)) return FALSE;
  View->Record = Record;
  View->Size = Size;
  View->Next = StoreRead24(Record + 6);
  View->Flags = Flags;
  View->Guid = nullptr;
  View->Name = nullptr;
  View->NameBytes = 0;
  View->Ext = nullptr;
  View->ExtSize = 0;
  UINTN Body = Size;  // end of the data
  if (Flags & NVAR_FLAG_EXT_HEADER) {
    const UINT16 E = StoreRead16(Record + Size - 2);
    // The smallest extended header is one flag byte plus the two length bytes, and it may not
    // reach back into the fixed header.
    if (E < 3 || E > Size - NVAR_HEADER_SIZE) return FALSE;
    Body = Size - E;
    View->Ext = Record + Body;
    View->ExtSize = E;
  }
  UINTN At = NVAR_HEADER_SIZE;
  if ((Flags & NVAR_FLAG_DATA_ONLY) == 0) {
    if (Flags & NVAR_FLAG_FULL_GUID) {
      if (At + sizeof(EFI_GUID) > Body) return FALSE;
      View->Guid = reinterpret_cast<CONST EFI_GUID*>(Record + At);
      At += sizeof(EFI_GUID);
    } else {
      if (At + 1 > Body) return FALSE;
      const UINT8 Index = Record[At];
      // The table grows downwards: index 0 is the top 16 bytes, index 2 starts 48 bytes below the
      // store's end. A slot that would overlap the records leaves Guid null, yet the record still
      // decodes, so users of Guid must check it.
      UINT8* Slot = Store->GuidTableTop - 16 * (UINTN)Index;
      if (Store->GuidTableTop != nullptr && Slot >= Limit && Slot + 16 <= StoreEnd(Store))
        View->Guid = reinterpret_cast<CONST EFI_GUID*>(Slot);
      At += 1;
    }
    View->Name = Record + At;
    const UINTN Unit = (Flags & NVAR_FLAG_ASCII_NAME) ? 1 : 2;
    for (;;) {
      // A whole character must fit before it is read, so an unterminated name fails at Body
      // instead of running into the extended header or the next record.
      if (At + Unit > Body) return FALSE;
      const BOOLEAN End = Unit == 1 ? Record[At] == 0 : (Record[At] == 0 && Record[At + 1] == 0);
      At += Unit;
      if (End) break;
    }
    View->NameBytes = (UINTN)(Record + At - View->Name);
  }
  View->Data = Record + At;
  View->DataSize = Body - At;
  // Deleting a record clears its valid flag, which the sum covers, so the checksum is tested only
  // while that flag is set.
  if (View->Ext != nullptr && (View->Ext[0] & NVAR_EXT_CHECKSUM) && (Flags & NVAR_FLAG_VALID) &&
      !ChecksumHolds(Record, Size))
    return FALSE;
  return TRUE;
}

namespace {

// The record the Next link of View leads to, or null when the link is
// none or cannot be followed (outside the walked span, below the record's
// own size, or not a valid data-only record).
UINT8* FollowNext(CONST NVRAM_STORE* Store, CONST NVAR_VIEW* View, NVAR_VIEW* NextView) {
  // Next counts from the start of this record, so a value below its size would point back inside
  // it. Each accepted link therefore moves forward by at least one whole record.
  if (View->Next == NVAR_NEXT_NONE || View->Next < View->Size) return nullptr;
  UINT8* Target = View->Record + View->Next;
  if (Target >= RecordsLimit(Store)) return nullptr;
  // Requiring a data-only record keeps a damaged link from leading into another variable's first
  // record.
  if (!RecordView(Store, Target, NextView) || (NextView->Flags & NVAR_FLAG_DATA_ONLY) == 0) return nullptr;
  return Target;
}

}  // namespace

// Stops at the last version that can be reached, even if that one holds a link leading nowhere;
// RecordChainBroken tells the two endings apart. An undecodable First is returned unchanged.
UINT8* RecordLastVersion(CONST NVRAM_STORE* Store, UINT8* First) {
  NVAR_VIEW View, Next;
  if (!RecordView(Store, First, &View)) return First;
  UINT8* Current = First;
  while (FollowNext(Store, &View, &Next) != nullptr) {  // strictly increasing: ends
    Current = Next.Record;
    View = Next;
  }
  return Current;
}

BOOLEAN RecordChainBroken(CONST NVRAM_STORE* Store, UINT8* First) {
  NVAR_VIEW View;
  if (!RecordView(Store, RecordLastVersion(Store, First), &View)) return TRUE;
  return View.Next != NVAR_NEXT_NONE;
}

// A four-character name takes 5 bytes narrow (5 - 1 = 4) or 10 bytes wide (10 / 2 - 1 = 4).
UINTN RecordNameLength(CONST NVAR_VIEW* View) {
  if (View->Name == nullptr) return 0;
  return (View->Flags & NVAR_FLAG_ASCII_NAME) ? View->NameBytes - 1 : View->NameBytes / 2 - 1;
}

// Index is not checked: it must not exceed RecordNameLength, and View must have a name.
CHAR16 RecordNameChar(CONST NVAR_VIEW* View, UINTN Index) {
  if (View->Flags & NVAR_FLAG_ASCII_NAME) return View->Name[Index];
  return (CHAR16)StoreRead16(View->Name + 2 * Index);
}

BOOLEAN RecordNameEquals(CONST NVAR_VIEW* View, CONST CHAR16* Name) {
  if (View->Name == nullptr) return FALSE;
  const UINTN Length = RecordNameLength(View);
  // Characters before the record's terminator are nonzero, so a shorter Name mismatches at its own
  // terminator and is not read beyond it.
  for (UINTN I = 0; I < Length; ++I)
    if (Name[I] != RecordNameChar(View, I)) return FALSE;
  return Name[Length] == 0;
}

// Pass the first record's view: WriteDataRecord does not repeat the runtime, hardware-error or
// authentication attribute bits in later versions. Non-volatility belongs to the store, not the
// record.
UINT32 RecordAttributes(CONST NVRAM_STORE* Store, CONST NVAR_VIEW* First) {
  UINT32 Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
  if (First->Flags & NVAR_FLAG_RUNTIME) Attributes |= EFI_VARIABLE_RUNTIME_ACCESS;
  if (Store->Properties & STORE_PROP_NON_VOLATILE) Attributes |= EFI_VARIABLE_NON_VOLATILE;
  if (First->Flags & NVAR_FLAG_HW_ERROR) Attributes |= EFI_VARIABLE_HARDWARE_ERROR_RECORD;
  // The two authentication bits have the same positions in the extended header as in the UEFI
  // attributes, so they are copied without translation.
  if ((First->Flags & NVAR_FLAG_AUTH_WRITE) && First->Ext != nullptr) Attributes |= First->Ext[0] & NVAR_EXT_AUTH_BITS;
  return Attributes;
}

VOID RecordAuthInfo(CONST NVAR_VIEW* View, UINT64* Value, CONST UINT8** Digest) {
  *Value = 0;
  *Digest = nullptr;
  if (View->Ext == nullptr || !(View->Flags & NVAR_FLAG_AUTH_WRITE)) return;
  // The 11-byte form of later versions yields only the value; the digest needs the 43-byte form of
  // a first record. Digest points into the record and is not a copy.
  if (View->ExtSize >= NVAR_EXT_AUTH_DATA_SIZE) *Value = StoreRead64(View->Ext + 1);
  if (View->ExtSize >= NVAR_EXT_AUTH_FIRST_SIZE) *Digest = View->Ext + 9;
}

// --- Scan -----------------------------------------------------------------------------------

VOID ScanStore(NVRAM_STORE* Store) {
  UINT8* End = StoreEnd(Store);
  Store->GuidTableTop = End - 16;
  Store->FirstRecord = nullptr;
  Store->LastFound = nullptr;
  Store->FreeSpaceDirty = FALSE;
  // The used area: the span walked by record sizes, valid records or not.
  UINT8* P = RecordsBegin(Store);
  // Stepping needs only a plausible size, so deleted and damaged records keep their place in the
  // span. An erased size field (0xFFFF) ends the walk.
  while ((UINTN)(End - P) >= NVAR_HEADER_SIZE) {
    const UINT16 Size = StoreRead16(P + 4);
    if (Size <= NVAR_HEADER_SIZE || Size == 0xFFFF || Size > (UINTN)(End - P)) break;
    P += Size;
  }
  // Must be set before the second walk, because RecordView takes its upper bound from FreePointer.
  Store->FreePointer = P;
  // GUID table: count the programmed slots too, so that a slot written for a
  // write that then failed is never programmed a second time.
  UINTN Programmed = 0;
  while (Programmed < GUID_TABLE_MAX) {
    UINT8* Slot = End - 16 * (Programmed + 1);
    if (Slot < P || StoreAllErased(Slot, 16)) break;
    ++Programmed;
  }
  UINTN Highest = 0;  // highest index used + 1
  Store->LastRecordSize = 0;
  NVAR_VIEW View;
  for (UINT8* R = RecordsBegin(Store); R < P; R += StoreRead16(R + 4)) {
    if (!RecordView(Store, R, &View)) continue;
    if (Store->FirstRecord == nullptr) Store->FirstRecord = R;
    Store->LastRecordSize = View.Size;
    // Deleted records count here as well, so the slots they refer to stay reserved. Only records
    // with a one-byte table index matter; index 4 makes Highest 5.
    if (!(View.Flags & (NVAR_FLAG_DATA_ONLY | NVAR_FLAG_FULL_GUID))) {
      const UINTN Index = R[NVAR_HEADER_SIZE];
      if (Index + 1 > Highest) Highest = Index + 1;
    }
  }
  const UINTN Count = Highest > Programmed ? Highest : Programmed;
  Store->GuidCount = (UINT16)Count;
  UINT8* GuidBottom = End - 16 * Count;
  // The first test also guards the subtraction: with the records above the table's bottom, the
  // length would wrap.
  if (P > GuidBottom || (Store->RecordsOffset + 16 * Count > Store->Size) || !StoreAllErased(P, (UINTN)(GuidBottom - P)))
    Store->FreeSpaceDirty = TRUE;
}

VOID StoreInit(NVRAM_STORE* Store, UINT8* Start, UINTN Size, UINTN RecordsOffset, UINT8 Properties,
               CONST STORE_OPS* Ops, VOID* OpsContext) {
  Store->Start = Start;
  Store->Size = Size;
  Store->RecordsOffset = RecordsOffset;
  Store->Properties = Properties;
  Store->Ops = Ops;
  Store->OpsContext = OpsContext;
  // A descriptor may hold leftover values; null makes RecordsLimit use the whole image until the
  // scan has run.
  Store->FreePointer = nullptr;
  ScanStore(Store);
}

// With 4,096 bytes, two table entries and FreePointer at offset 1,000, this gives 4,096 - 32 -
// 1,000 - 26 = 3,038.
UINTN StoreFreeSpace(CONST NVRAM_STORE* Store) {
  UINT8* Limit = StoreEnd(Store) - 16 * (UINTN)Store->GuidCount;
  if (Store->FreePointer + STORE_WRITE_RESERVE >= Limit) return 0;
  return (UINTN)(Limit - Store->FreePointer) - STORE_WRITE_RESERVE;
}

// After must be a record inside the walked span, since its size field is used to step without a
// check.
UINT8* StoreNextVariable(CONST NVRAM_STORE* Store, UINT8* After) {
  UINT8* R = After == nullptr ? RecordsBegin(Store) : After + StoreRead16(After + 4);
  NVAR_VIEW View;
  for (; R < Store->FreePointer && (UINTN)(Store->FreePointer - R) >= NVAR_HEADER_SIZE; R += StoreRead16(R + 4)) {
    if (RecordView(Store, R, &View) && !(View.Flags & NVAR_FLAG_DATA_ONLY) && (View.Flags & NVAR_FLAG_VALID))
      return R;
    const UINT16 Size = StoreRead16(R + 4);
    // Checked before the loop steps again, as a size of zero would keep it on the same record for
    // ever.
    if (Size <= NVAR_HEADER_SIZE || Size == 0xFFFF) return nullptr;
  }
  return nullptr;
}

UINT8* StoreFindVariable(NVRAM_STORE* Store, CONST CHAR16* Name, CONST EFI_GUID* Guid) {
  NVAR_VIEW View;
  // The cached record is decoded and compared afresh, so a stale pointer costs a walk but does not
  // give a wrong match.
  if (Store->LastFound != nullptr && RecordView(Store, Store->LastFound, &View) && (View.Flags & NVAR_FLAG_VALID) &&
      !(View.Flags & NVAR_FLAG_DATA_ONLY) && View.Guid != nullptr &&
      CompareMem(View.Guid, Guid, sizeof(EFI_GUID)) == 0 && RecordNameEquals(&View, Name))
    return Store->LastFound;
  for (UINT8* R = StoreNextVariable(Store, nullptr); R != nullptr; R = StoreNextVariable(Store, R)) {
    // StoreNextVariable has just decoded this record with a view of its own; this call only fills
    // the local one.
    RecordView(Store, R, &View);
    if (View.Guid != nullptr && CompareMem(View.Guid, Guid, sizeof(EFI_GUID)) == 0 && RecordNameEquals(&View, Name)) {
      Store->LastFound = R;
      return R;
    }
  }
  return nullptr;
}
