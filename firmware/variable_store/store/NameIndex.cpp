// The name index: 27 buckets (first character A-Z / a-z without regard to
// case, and one bucket for everything else), each a list of 56-byte nodes
// drawn from one 64 KiB pool with a free list. A node remembers a
// variable's first record, its last version, its store and characters 2 to
// 8 of its name, which a lookup compares before the full name and GUID.
#include "firmware/runtime/base/BaseMemory.h"
#include "firmware/variable_store/store/VarStore.h"

namespace {

// Finds variables by name without walking the stores. NameIndexInit obtains the pool, and the add
// calls turn records into nodes at the head of their bucket. Nodes keep raw record addresses, so
// after records move, as they do in a compaction, the index has to be cleared and filled again.
// When the pool runs out the index declares itself unusable until the next clear, because it no
// longer knows every variable.
struct NAME_NODE {
  NAME_NODE* Next;
  UINT8* First;
  UINT8* Last;
  NVRAM_STORE* Store;
  UINT32 StoreIndex;
  CHAR16 Chars[7];  // name characters 2..8, zero-padded
  // Four pointers take 32 bytes, and 4 + 14 + 2 + 4 for the remaining fields make up the 56.
  UINT16 Reserved;
  UINT32 Reserved2;
};
static_assert(sizeof(NAME_NODE) == 56, "index nodes are 56 bytes");

NAME_NODE* gBuckets[NAME_INDEX_BUCKETS];
NAME_NODE* gFree;
UINT8* gPool;
UINTN gPoolUsed;
UINTN gNodes;
BOOLEAN gEnabled;
BOOLEAN gOverflow;

UINTN Bucket(CHAR16 C) {
  if (C >= u'A' && C <= u'Z') return C - u'A';
  if (C >= u'a' && C <= u'z') return C - u'a';
  return NAME_INDEX_BUCKETS - 1;
}

NAME_NODE* NewNode() {
  if (gFree != nullptr) {
    NAME_NODE* Node = gFree;
    gFree = Node->Next;
    return Node;
  }
  // A 64 KiB pool yields 1170 nodes of 56 bytes; the last 16 bytes stay unused.
  if (gPool == nullptr || gPoolUsed + sizeof(NAME_NODE) > NAME_INDEX_POOL_SIZE) return nullptr;
  NAME_NODE* Node = reinterpret_cast<NAME_NODE*>(gPool + gPoolUsed);
  gPoolUsed += sizeof(NAME_NODE);
  return Node;
}

}  // namespace

EFI_STATUS NameIndexInit(VOID) {
  if (gPool == nullptr && gStoreEnv.Allocate != nullptr)
    gPool = static_cast<UINT8*>(gStoreEnv.Allocate(NAME_INDEX_POOL_SIZE));
  NameIndexClear();
  gEnabled = gPool != nullptr;
  return gPool != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

VOID NameIndexClear(VOID) {
  for (NAME_NODE*& Head : gBuckets) Head = nullptr;
  // The free list must go together with the pool mark, since its nodes lie in memory that is about
  // to be handed out again.
  gFree = nullptr;
  gPoolUsed = 0;
  gNodes = 0;
  gOverflow = FALSE;
}

// Records added while the index is disabled are not entered, so enabling it again calls for a
// refill.
VOID NameIndexSetEnabled(BOOLEAN Enabled) { gEnabled = Enabled && gPool != nullptr; }
BOOLEAN NameIndexUsable(VOID) { return gEnabled && !gOverflow; }
UINTN NameIndexNodeCount(VOID) { return gNodes; }

VOID NameIndexAdd(NVRAM_STORE* Store, UINT32 StoreIndex, UINT8* First) {
  if (!gEnabled || gOverflow) return;
  NVAR_VIEW View;
  if (!RecordView(Store, First, &View) || View.Name == nullptr) return;
  NAME_NODE* Node = NewNode();
  if (Node == nullptr) {
    gOverflow = TRUE;  // lookups fall back to walking the stores
    return;
  }
  Node->First = First;
  Node->Last = RecordLastVersion(Store, First);
  Node->Store = Store;
  Node->StoreIndex = StoreIndex;
  const UINTN Length = RecordNameLength(&View);
  // "Setup" goes to bucket 18 and stores "etup" followed by three zeros; "SecureBoot" stores
  // "ecureBo".
  for (UINTN I = 0; I < 7; ++I) Node->Chars[I] = I + 1 < Length ? RecordNameChar(&View, I + 1) : 0;
  const UINTN B = Bucket(Length > 0 ? RecordNameChar(&View, 0) : 0);
  Node->Next = gBuckets[B];
  gBuckets[B] = Node;
  ++gNodes;
}

VOID NameIndexAddStore(NVRAM_STORE* Store, UINT32 StoreIndex) {
  for (UINT8* R = StoreNextVariable(Store, nullptr); R != nullptr; R = StoreNextVariable(Store, R))
    NameIndexAdd(Store, StoreIndex, R);
}

VOID NameIndexRemove(UINT8* First) {
  // Searches all buckets by address, so the record's name need not be readable any more.
  for (NAME_NODE*& Head : gBuckets) {
    for (NAME_NODE** Link = &Head; *Link != nullptr; Link = &(*Link)->Next) {
      if ((*Link)->First != First) continue;
      NAME_NODE* Node = *Link;
      *Link = Node->Next;
      Node->Next = gFree;
      gFree = Node;
      --gNodes;
      return;
    }
  }
}

VOID NameIndexUpdateLast(NVRAM_STORE* Store, UINT8* First, UINT8* Last) {
  NVAR_VIEW View;
  if (!RecordView(Store, First, &View) || View.Name == nullptr) return;
  const UINTN B = Bucket(RecordNameLength(&View) > 0 ? RecordNameChar(&View, 0) : 0);
  for (NAME_NODE* Node = gBuckets[B]; Node != nullptr; Node = Node->Next)
    if (Node->First == First) {
      Node->Last = Last;
      return;
    }
}

// TRUE means the index gave the answer, even with *Found null for "not there"; FALSE means the
// caller has to search the stores itself.
BOOLEAN NameIndexLookup(NVRAM_STORE* Store, UINT32 StoreIndex, CONST CHAR16* Name, CONST EFI_GUID* Guid,
                        UINT8** Found, UINT8** Last) {
  *Found = nullptr;
  *Last = nullptr;
  if (!NameIndexUsable()) return FALSE;
  CHAR16 Chars[7];
  BOOLEAN Ended = Name[0] == 0;
  for (UINTN I = 0; I < 7; ++I) {
    // Once the terminator is seen, Ended stops further reads, so a short name is never read past
    // its end.
    if (!Ended && Name[I + 1] == 0) Ended = TRUE;
    Chars[I] = Ended ? 0 : Name[I + 1];
  }
  NVAR_VIEW View;
  for (NAME_NODE* Node = gBuckets[Bucket(Name[0])]; Node != nullptr; Node = Node->Next) {
    if (Node->StoreIndex != StoreIndex || Node->Store != Store) continue;
    if (CompareMem(Node->Chars, Chars, sizeof Chars) != 0) continue;
    if (!RecordView(Store, Node->First, &View) || View.Guid == nullptr) continue;
    if (CompareMem(View.Guid, Guid, sizeof(EFI_GUID)) != 0 || !RecordNameEquals(&View, Name)) continue;
    // A record can lose its valid flag while its node is still listed, so the flag is read from
    // the record itself.
    if (!(View.Flags & NVAR_FLAG_VALID)) continue;
    *Found = Node->First;
    *Last = Node->Last;
    return TRUE;
  }
  return TRUE;
}
