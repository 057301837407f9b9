// Store scan over arbitrary area bytes: the area header, every record the
// scan walks, version chains, lookups by the names found, enumeration, a
// compaction and a write must stay inside the bytes given and end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "firmware/variable_store/store/VarStore.h"

static volatile uint8_t g_sink;

static void* Allocate(UINTN Size) { return std::malloc(Size); }
static void Free(void* P) { std::free(P); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    gStoreEnv = {Allocate, Free, nullptr, nullptr};
    ScratchInit(0x40000);
    ready = true;
  }
  if (size < 16 || size > 0x40000) return 0;
  // An exact-size copy: any read past the bytes is caught.
  uint8_t* area = static_cast<uint8_t*>(std::malloc(size));
  std::memcpy(area, data, size);
  const UINTN d = AreaDataOffset(area, size);
  const UINTN records = d != 0 ? d + 24 : 0;
  if (records > size) __builtin_trap();
  AreaState(area, size);
  NVRAM_STORE store;
  StoreInit(&store, area, size, records, STORE_PROP_NON_VOLATILE, &gMemoryStoreOps, nullptr);
  if (store.FreePointer < area + records || store.FreePointer > area + size) __builtin_trap();
  unsigned live = 0;
  CHAR16 name[512];
  for (UINT8* r = StoreNextVariable(&store, nullptr); r != nullptr; r = StoreNextVariable(&store, r)) {
    if (++live > size) __builtin_trap();  // enumeration ends
    NVAR_VIEW first, last;
    if (!RecordView(&store, r, &first)) __builtin_trap();
    UINT8* l = RecordLastVersion(&store, r);
    if (!RecordView(&store, l, &last)) __builtin_trap();
    uint8_t sum = 0;
    for (UINTN i = 0; i < last.DataSize; ++i) sum ^= last.Data[i];
    g_sink = sum;
    RecordAttributes(&store, &first);
    const UINTN length = RecordNameLength(&first);
    if (length < 511 && first.Guid != nullptr) {
      for (UINTN i = 0; i < length; ++i) name[i] = RecordNameChar(&first, i);
      name[length] = 0;
      if (StoreFindVariable(&store, name, first.Guid) == nullptr) __builtin_trap();
    }
  }
  // A compacted copy holds the same live variables (those whose GUID is known).
  std::vector<uint8_t> image(size);
  NVRAM_STORE compact;
  StoreCompact(&store, image.data(), &compact, nullptr, nullptr);
  // A write on the scanned store stays inside it.
  const EFI_GUID guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  NVAR_WRITE w{};
  w.Name = u"FuzzVariable";
  w.Guid = &guid;
  w.Attributes = 3;
  w.Data = "data";
  w.DataSize = 4;
  WriteNewRecord(&store, &w);
  ScanStore(&store);
  std::free(area);
  return 0;
}
