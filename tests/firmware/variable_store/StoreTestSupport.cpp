/*
 * Set looks a variable up by name and GUID, then appends a version to the record it found or
 * writes a first record; only when that runs out of space does the same write go to Reclaim. Get
 * looks up the same way but takes its data from the last version. An Environment comes first,
 * because it fills gStoreEnv and the scratch memory.
 */
#include "StoreTestSupport.h"

#include <cstdlib>
#include <cstring>

namespace store_test {

namespace {
// Report carries no context argument, so it reaches the current Environment through this pointer;
// while it is null, reports are dropped.
Environment* g_env = nullptr;
void* Allocate(UINTN Size) { return std::malloc(Size); }
void Free(void* P) { std::free(P); }
void Report(UINT32 Type, UINT32 Value) {
  if (g_env) g_env->reports.emplace_back(Type, Value);
}
}  // namespace

EFI_GUID MakeGuid(uint32_t N) { return EFI_GUID{0x1000 + N, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, (uint8_t)N}}; }

Bytes Text(const std::string& S) { return Bytes(S.begin(), S.end()); }

Environment::Environment() {
  g_env = this;
  gStoreEnv = {Allocate, Free, Report, nullptr};
  EXPECT_EQ(ScratchInit(0x20000), EFI_SUCCESS);
}
Environment::~Environment() { g_env = nullptr; }

// Filled with 0xFF, as erased flash reads. StoreInit receives the vector's address, so image must
// not be resized afterwards.
MemoryStore::MemoryStore(size_t Size, size_t RecordsOffset, uint8_t Properties) : image(Size, 0xFF) {
  StoreInit(&store, image.data(), Size, RecordsOffset, Properties, &gMemoryStoreOps, nullptr);
}

EFI_STATUS MemoryStore::Set(const std::u16string& Name, const EFI_GUID& Guid, const Bytes& Data, uint32_t Attributes) {
  NVAR_WRITE W{};
  W.Name = Name.c_str();
  W.Guid = &Guid;
  W.Attributes = Attributes;
  W.Data = Data.data();
  W.DataSize = Data.size();
  UINT8* First = StoreFindVariable(&store, Name.c_str(), &Guid);
  EFI_STATUS S = First ? WriteDataRecord(&store, First, &W) : WriteNewRecord(&store, &W);
  if (S == EFI_OUT_OF_RESOURCES) {
    RECLAIM_REQUEST R{First, W};
    if (First) {
      // A variable whose first record holds its full GUID asks for that form again when it is
      // rewritten.
      NVAR_VIEW V;
      RecordView(&store, First, &V);
      R.Write.ForceFullGuid = (V.Flags & NVAR_FLAG_FULL_GUID) != 0;
    }
    S = Reclaim(&store, &R, nullptr, nullptr);
  }
  return S;
}

bool MemoryStore::Get(const std::u16string& Name, const EFI_GUID& Guid, Bytes* Data, uint32_t* Attributes) {
  UINT8* First = StoreFindVariable(&store, Name.c_str(), &Guid);
  if (!First) return false;
  NVAR_VIEW F, L;
  RecordView(&store, First, &F);
  RecordView(&store, RecordLastVersion(&store, First), &L);
  if (Data) Data->assign(L.Data, L.Data + L.DataSize);
  if (Attributes) *Attributes = RecordAttributes(&store, &F);
  return true;
}

EFI_STATUS MemoryStore::Delete(const std::u16string& Name, const EFI_GUID& Guid) {
  UINT8* First = StoreFindVariable(&store, Name.c_str(), &Guid);
  return First ? DeleteRecord(&store, First) : EFI_NOT_FOUND;
}

}  // namespace store_test
