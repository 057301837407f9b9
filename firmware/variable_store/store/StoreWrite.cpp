// The record-writing protocol: a record is programmed header first with the
// signature left erased, then its body, and becomes visible only when the
// signature is programmed last; a new version becomes current only when the
// previous version's Next link is programmed; a delete clears one bit.
#include "firmware/runtime/base/BaseMemory.h"
#include "firmware/runtime/base/BaseString.h"
#include "firmware/variable_store/store/StoreBytes.h"
#include "firmware/variable_store/store/VarStore.h"

namespace {

// Asking for one character more than this limit lets WriteNewRecord tell a name of exactly the
// limit from one that is longer.
constexpr UINTN kMaxNameChars = 0x7FFF;

// Narrow storage keeps the low byte of each character, and RecordNameChar widens it back, so it
// loses nothing below 0x100.
BOOLEAN NameIsNarrow(CONST CHAR16* Name, UINTN Length) {
  for (UINTN I = 0; I < Length; ++I)
    if (Name[I] >= 0x100) return FALSE;
  return TRUE;
}

// A record being programmed: Program calls in order, the first failure
// remembered so that nothing more is written after it.
struct Writer {
  NVRAM_STORE* Store;
  UINT8* At;
  BOOLEAN Ok;

  VOID Put(CONST VOID* Source, UINTN Size) {
    // Empty pieces are skipped, so a null source with size 0 never reaches Program.
    if (!Ok || Size == 0) return;
    Ok = Store->Ops->Program(Store, At, Size, Source);
    At += Size;
  }
  VOID PutNarrow(CONST CHAR16* Name, UINTN Count) {  // Count includes the terminator
    // Converting through a small stack buffer avoids an allocation: 71 characters with the
    // terminator go out as 64 and 7, or in PutWide as 32, 32 and 7.
    UINT8 Chunk[64];
    for (UINTN Done = 0; Done < Count && Ok;) {
      UINTN N = Count - Done < sizeof Chunk ? Count - Done : sizeof Chunk;
      for (UINTN I = 0; I < N; ++I) Chunk[I] = (UINT8)Name[Done + I];
      Put(Chunk, N);
      Done += N;
    }
  }
  VOID PutWide(CONST CHAR16* Name, UINTN Count) {
    UINT8 Chunk[64];
    for (UINTN Done = 0; Done < Count && Ok;) {
      UINTN N = Count - Done < sizeof Chunk / 2 ? Count - Done : sizeof Chunk / 2;
      for (UINTN I = 0; I < N; ++I) StoreWrite16(Chunk + 2 * I, Name[Done + I]);
      Put(Chunk, 2 * N);
      Done += N;
    }
  }
};

// Index of Guid in the table (searched top down), or -1.
INTN FindGuid(CONST NVRAM_STORE* Store, CONST EFI_GUID* Guid) {
  for (UINTN I = 0; I < Store->GuidCount; ++I)
    if (CompareMem(Store->GuidTableTop - 16 * I, Guid, sizeof(EFI_GUID)) == 0) return (INTN)I;
  return -1;
}

// ExtraGuids reserves table slots about to be added. For 4,096 bytes, two entries and one extra,
// records must end by offset 4,096 - 48 - 26 = 4,022.
UINT8* RecordLimit(CONST NVRAM_STORE* Store, UINTN ExtraGuids) {
  return Store->Start + Store->Size - 16 * ((UINTN)Store->GuidCount + ExtraGuids) - STORE_WRITE_RESERVE;
}

BOOLEAN Fits(CONST NVRAM_STORE* Store, UINTN Total, UINTN ExtraGuids) {
  UINT8* Limit = RecordLimit(Store, ExtraGuids);
  // FreePointer can already lie above the limit, for instance inside the reserve; without this
  // test the subtraction would wrap.
  if (Store->FreePointer > Limit) return FALSE;
  return Total <= (UINTN)(Limit - Store->FreePointer);
}

// Non-volatility has no record flag, because RecordAttributes takes it from the store's
// properties.
UINT8 AttributeFlags(UINT32 Attributes) {
  UINT8 Flags = 0;
  if (Attributes & EFI_VARIABLE_RUNTIME_ACCESS) Flags |= NVAR_FLAG_RUNTIME;
  if (Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) Flags |= NVAR_FLAG_HW_ERROR;
  return Flags;
}

BOOLEAN IsAuthenticated(UINT32 Attributes) {
  return (Attributes & (EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS)) != 0;
}

// After a failed program the record's bytes are damaged: step over them and
// have the next write reclaim first.
EFI_STATUS WriteFailed(NVRAM_STORE* Store, UINTN Total) {
  UINT8* Limit = Store->Start + Store->Size;
  // Compares the space left instead of adding first, so FreePointer stops at the store's end.
  Store->FreePointer = (UINTN)(Limit - Store->FreePointer) > Total ? Store->FreePointer + Total : Limit;
  Store->FreeSpaceDirty = TRUE;
  return EFI_DEVICE_ERROR;
}

}  // namespace

EFI_STATUS WriteNewRecord(NVRAM_STORE* Store, CONST NVAR_WRITE* Write) {
  // Programming over bytes that are not erased would mix old and new bits, so nothing is written
  // until a rescan finds the free space erased.
  if (Store->FreeSpaceDirty) return EFI_OUT_OF_RESOURCES;
  const BOOLEAN Raw = Write->Name == nullptr;
  const UINTN NameLength = Raw ? 0 : StrnLenS(Write->Name, kMaxNameChars + 1);
  // A raw name needs only its bytes, terminator included; a normal one must be non-empty and end
  // within the limit.
  if (Raw ? (Write->RecordName == nullptr || Write->RecordNameBytes == 0)
          : (NameLength == 0 || NameLength > kMaxNameChars))
    return EFI_INVALID_PARAMETER;
  UINT8 Flags = NVAR_FLAG_VALID | AttributeFlags(Write->Attributes);
  UINTN ExtSize = 0;
  if (IsAuthenticated(Write->Attributes)) {
    Flags |= NVAR_FLAG_AUTH_WRITE | NVAR_FLAG_EXT_HEADER;
    ExtSize = NVAR_EXT_AUTH_FIRST_SIZE;
  }
  INTN Index = Write->ForceFullGuid ? -1 : FindGuid(Store, Write->Guid);
  BOOLEAN NewGuid = FALSE;
  // A GUID not yet in the table gets the next slot. Once all 256 are taken the index stays
  // negative and the record carries the GUID in full.
  if (Index < 0 && !Write->ForceFullGuid && Store->GuidCount < GUID_TABLE_MAX) {
    Index = Store->GuidCount;
    NewGuid = TRUE;
  }
  if (Index < 0) Flags |= NVAR_FLAG_FULL_GUID;
  const BOOLEAN Narrow = Raw ? Write->RecordNameNarrow : NameIsNarrow(Write->Name, NameLength);
  if (Narrow) Flags |= NVAR_FLAG_ASCII_NAME;
  const UINTN NameBytes = Raw ? Write->RecordNameBytes : (NameLength + 1) * (Narrow ? 1 : 2);
  // An eight-character narrow name with a table index and 4 data bytes takes 10 + 1 + 9 + 4 = 24
  // bytes, or 67 with the authenticated header.
  const UINTN Total = NVAR_HEADER_SIZE + (Index < 0 ? 16 : 1) + NameBytes + Write->OldDataSize + Write->DataSize + ExtSize;
  // 0xFFFF is the erased size value, so 0xFFFE is the largest record the scan can step over.
  if (Total > 0xFFFE || !Fits(Store, Total, NewGuid ? 1 : 0)) return EFI_OUT_OF_RESOURCES;

  UINT8* Record = Store->FreePointer;
  if (!Store->Ops->BeginWrite(Store, Record, Total)) return WriteFailed(Store, Total);
  // The slot is programmed before the record that refers to it, so a record that becomes visible
  // already has its GUID in place.
  if (NewGuid) {
    UINT8* Slot = Store->GuidTableTop - 16 * (UINTN)Index;
    const BOOLEAN Ok = Store->Ops->Program(Store, Slot, 16, Write->Guid);
    Store->GuidCount++;  // programmed (or damaged): never reused
    if (!Ok) {
      Store->Ops->EndWrite(Store, Record, Total);
      Store->FreeSpaceDirty = TRUE;
      return EFI_DEVICE_ERROR;
    }
  }
  UINT8 Header[NVAR_HEADER_SIZE];
  // All ones leaves the signature bytes erased and still programmable, while the size beside it
  // lets a scan step over a record that was cut short. Next is left at all ones for the same
  // reason, to take a link later.
  StoreWrite32(Header, 0xFFFFFFFFu);
  StoreWrite16(Header + 4, (UINT16)Total);
  StoreWrite24(Header + 6, NVAR_NEXT_NONE);
  Header[9] = Flags;
  Writer W = {Store, Record, TRUE};
  W.Put(Header, sizeof Header);
  if (Index < 0) {
    W.Put(Write->Guid, 16);
  } else {
    const UINT8 Byte = (UINT8)Index;
    W.Put(&Byte, 1);
  }
  if (Raw)
    W.Put(Write->RecordName, NameBytes);
  else if (Narrow)
    W.PutNarrow(Write->Name, NameLength + 1);
  else
    W.PutWide(Write->Name, NameLength + 1);
  W.Put(Write->OldData, Write->OldDataSize);
  W.Put(Write->Data, Write->DataSize);
  if (ExtSize != 0) {
    UINT8 Ext[NVAR_EXT_AUTH_FIRST_SIZE];
    // The mask drops the other attributes. NVAR_EXT_CHECKSUM is not among these bits, so
    // RecordView expects no checksum from this record.
    Ext[0] = (UINT8)(Write->Attributes & NVAR_EXT_AUTH_BITS);
    StoreWrite64(Ext + 1, Write->AuthValue);
    if (Write->AuthDigest != nullptr)
      CopyMem(Ext + 9, Write->AuthDigest, 32);
    else
      ZeroMem(Ext + 9, 32);
    StoreWrite16(Ext + 41, NVAR_EXT_AUTH_FIRST_SIZE);
    W.Put(Ext, sizeof Ext);
  }
  UINT8 Signature[4];
  StoreWrite32(Signature, NVAR_SIGNATURE);
  if (W.Ok) W.Ok = Store->Ops->Program(Store, Record, 4, Signature);
  // Reached after a failed program too, so each successful BeginWrite is paired with an EndWrite.
  Store->Ops->EndWrite(Store, Record, Total);
  if (!W.Ok) return WriteFailed(Store, Total);
  Store->FreePointer += Total;
  Store->LastRecordSize = (UINT16)Total;
  if (Store->FirstRecord == nullptr) Store->FirstRecord = Record;
  return EFI_SUCCESS;
}

// The new version is written in full at FreePointer first, and only then does the old last
// version's Next lead to it. Until that link is programmed, readers still find the old data.
EFI_STATUS WriteDataRecord(NVRAM_STORE* Store, UINT8* First, CONST NVAR_WRITE* Write) {
  NVAR_VIEW FirstView, Last;
  if (!RecordView(Store, First, &FirstView)) return EFI_NOT_FOUND;
  const UINT32 Stored = RecordAttributes(Store, &FirstView);
  const UINT32 Compare = EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                         EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
  // Boot-service access is left out because RecordAttributes always sets it, and append because it
  // describes the request, not the variable.
  if ((Stored & Compare) != (Write->Attributes & Compare)) return EFI_INVALID_PARAMETER;
  UINT8* LastRecord = Write->LastVersion;
  // The caller's hint is used only if it decodes, has no successor yet and could be a later
  // version; otherwise the chain is walked. Whether it belongs to this variable is not checked, so
  // the caller must ensure that.
  if (LastRecord == nullptr || !RecordView(Store, LastRecord, &Last) || Last.Next != NVAR_NEXT_NONE ||
      (LastRecord != First && !(Last.Flags & NVAR_FLAG_DATA_ONLY)))
    LastRecord = RecordLastVersion(Store, First);
  RecordView(Store, LastRecord, &Last);
  const BOOLEAN Append = (Write->Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  // Tested before the free-space checks, so rewriting the same data succeeds even in a full store.
  if (!Append && Last.DataSize == Write->DataSize && CompareMem(Last.Data, Write->Data, Write->DataSize) == 0)
    return EFI_SUCCESS;
  // A Next link already (partly) programmed cannot take another value.
  if (Store->FreeSpaceDirty || Last.Next != NVAR_NEXT_NONE) return EFI_OUT_OF_RESOURCES;
  const BOOLEAN Auth = IsAuthenticated(Write->Attributes);
  // Later versions use the short extended header without a digest, which stays in the first
  // record.
  const UINTN ExtSize = Auth ? NVAR_EXT_AUTH_DATA_SIZE : 0;
  const UINTN OldSize = Append ? Last.DataSize : 0;
  // Appending 3 bytes to 5 takes 10 + 5 + 3 = 18 bytes, since a version holds the whole value and
  // not just the addition.
  const UINTN Total = NVAR_HEADER_SIZE + OldSize + Write->DataSize + ExtSize;
  if (Total > 0xFFFE || !Fits(Store, Total, 0)) return EFI_OUT_OF_RESOURCES;

  UINT8* Record = Store->FreePointer;
  if (!Store->Ops->BeginWrite(Store, Record, Total)) return WriteFailed(Store, Total);
  UINT8 Header[NVAR_HEADER_SIZE];
  StoreWrite32(Header, 0xFFFFFFFFu);
  StoreWrite16(Header + 4, (UINT16)Total);
  StoreWrite24(Header + 6, NVAR_NEXT_NONE);
  Header[9] = (UINT8)(NVAR_FLAG_VALID | NVAR_FLAG_DATA_ONLY | (Auth ? NVAR_FLAG_AUTH_WRITE | NVAR_FLAG_EXT_HEADER : 0));
  Writer W = {Store, Record, TRUE};
  W.Put(Header, sizeof Header);
  if (Append) W.Put(Last.Data, Last.DataSize);
  W.Put(Write->Data, Write->DataSize);
  if (Auth) {
    UINT8 Ext[NVAR_EXT_AUTH_DATA_SIZE];
    // The authentication attribute bits are read from the first record, so none are repeated here.
    Ext[0] = 0;
    StoreWrite64(Ext + 1, Write->AuthValue);
    StoreWrite16(Ext + 9, NVAR_EXT_AUTH_DATA_SIZE);
    W.Put(Ext, sizeof Ext);
  }
  UINT8 Signature[4];
  StoreWrite32(Signature, NVAR_SIGNATURE);
  if (W.Ok) W.Ok = Store->Ops->Program(Store, Record, 4, Signature);
  if (!W.Ok) {
    Store->Ops->EndWrite(Store, Record, Total);
    return WriteFailed(Store, Total);
  }
  // The record is complete at this point, so its space counts as used whether or not the link
  // below succeeds.
  Store->FreePointer += Total;
  Store->LastRecordSize = (UINT16)Total;
  UINT8 Link[3];
  // The distance runs from the start of the old last version: records at offsets 96 and 300 give
  // 204, which FollowNext adds to the older address.
  StoreWrite24(Link, (UINT32)(Record - LastRecord) & 0xFFFFFF);
  const BOOLEAN Linked = Store->Ops->Program(Store, LastRecord + 6, 3, Link);
  Store->Ops->EndWrite(Store, Record, Total);
  if (!Linked) {
    // Next may now be partly programmed and cannot be set again, so later writes are refused until
    // the store has been rebuilt or rescanned.
    Store->FreeSpaceDirty = TRUE;
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

// Only the first record is touched. Its later versions are data-only, which lookup and enumeration
// skip, so they disappear with it, but their space stays in use.
EFI_STATUS DeleteRecord(NVRAM_STORE* Store, UINT8* First) {
  NVAR_VIEW View;
  if (!RecordView(Store, First, &View)) return EFI_NOT_FOUND;
  // Only one bit goes from 1 to 0, for example 0x82 to 0x02, so the byte can be programmed in
  // place without an erase.
  const UINT8 Flags = (UINT8)(View.Flags & ~NVAR_FLAG_VALID);
  if (!Store->Ops->BeginWrite(Store, First + 9, 1)) return EFI_DEVICE_ERROR;
  const BOOLEAN Ok = Store->Ops->Program(Store, First + 9, 1, &Flags);
  Store->Ops->EndWrite(Store, First + 9, 1);
  // The cache is dropped even if programming failed, so the next lookup walks the records again.
  if (First == Store->LastFound) Store->LastFound = nullptr;
  return Ok ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
