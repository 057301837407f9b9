// NORVEX.exe: the host framework stand-in for Windows. Loads NORVEX.dll and
// the plug-in (whose process attach makes its Register calls), calls the
// plug-in's mainA, then works through its commands in order:
//
//   NORVEX.exe [--plugin FILE] list               one describe and one get of every item
//   NORVEX.exe [--plugin FILE] set ID VALUE FLAGS  one set, then a get of that item
//   (commands may follow each other: list set 13060040 0 1 set ...)
//
// Output, one line each, fields separated by tabs (names have spaces):
//   registered<TAB>N
//   item<TAB>INDEX<TAB>id=%08X<TAB>name=NAME|-<TAB>attributes=%08X<TAB>default=%d<TAB>minimum=%08X
//       <TAB>step=%d<TAB>count=%d<TAB>labels=A|B|..|-<TAB>limits=%d..%d<TAB>value=%u<TAB>status=%08X
//   set<TAB>id=%08X<TAB>value=%u<TAB>flags=%u<TAB>status=%08X   (then the item line of the get)
// Exit 0 when every command ran; 2 for a wrong command line; 3 when the
// plug-in or NORVEX.dll cannot be loaded; 4 for an ID no item has.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/include/WinApi.h"
#include "os/windows/norvex/Registry.h"
#include "plugin/core/ItemRecords.h"

namespace {

using DescribeFn = void(CDECL*)(ITEM_DESCRIPTOR*);
using ValueFn = ITEM_VALUE*(CDECL*)(ITEM_VALUE*);
using MainFn = void(WINAPI*)(DWORD, DWORD, DWORD, DWORD);

const NorvexEntry* g_items = nullptr;
DWORD g_count = 0;

void PrintItem(DWORD index) {
  ITEM_DESCRIPTOR d = {};
  reinterpret_cast<DescribeFn>(g_items[index].describe)(&d);
  unsigned char buffer[256] = {};
  ITEM_VALUE value = {};
  value.BufferSize = sizeof buffer;
  value.Buffer = buffer;
  reinterpret_cast<ValueFn>(g_items[index].get)(&value);
  std::printf("item\t%lu\tid=%08lX\tname=%s\tattributes=%08lX\tdefault=%ld\tminimum=%08lX\tstep=%ld\tcount=%ld\tlabels=",
              static_cast<unsigned long>(index), static_cast<unsigned long>(d.ItemId), d.Name ? d.Name : "-",
              static_cast<unsigned long>(d.Attributes), static_cast<long>(d.Default),
              static_cast<unsigned long>(d.Minimum), static_cast<long>(d.Step), static_cast<long>(d.Count));
  if (d.Labels == nullptr || d.Count <= 0) std::printf("-");
  for (int32_t i = 0; d.Labels != nullptr && i < d.Count; ++i)
    std::printf("%s%s", i ? "|" : "", d.Labels[i] ? d.Labels[i] : "");
  std::printf("\tlimits=%ld..%ld\tvalue=%lu\tstatus=%08lX\n", static_cast<long>(d.LowLimit),
              static_cast<long>(d.HighLimit), static_cast<unsigned long>(value.Value),
              static_cast<unsigned long>(value.Status));
}

// The registration index of the item with this ID, or -1.
long FindItem(DWORD id) {
  for (DWORD i = 0; i < g_count; ++i) {
    ITEM_DESCRIPTOR d = {};
    reinterpret_cast<DescribeFn>(g_items[i].describe)(&d);
    if (d.ItemId == id) return static_cast<long>(i);
  }
  return -1;
}

bool ParseWord(const char* text, DWORD* out, int base) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, base);
  if (*text == '\0' || *end != '\0' || value > 0xFFFFFFFFull) return false;
  *out = static_cast<DWORD>(value);
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: NORVEX.exe [--plugin FILE] (list | set ID VALUE FLAGS)...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* plugin = "CORVANE32.dll";
  int at = 1;
  if (at + 1 < argc && std::strcmp(argv[at], "--plugin") == 0) {
    plugin = argv[at + 1];
    at += 2;
  }
  if (at == argc) return Usage();
  HMODULE host = LoadLibraryA("NORVEX.dll");
  auto registered = host ? reinterpret_cast<NORVEX_REGISTERED_ITEMS>(reinterpret_cast<void*>(GetProcAddress(host, "NorvexRegisteredItems"))) : nullptr;
  if (registered == nullptr) {
    std::fprintf(stderr, "NORVEX: cannot load NORVEX.dll\n");
    return 3;
  }
  HMODULE image = LoadLibraryA(plugin);
  if (image == nullptr) {
    std::fprintf(stderr, "NORVEX: cannot load %s\n", plugin);
    return 3;
  }
  if (auto main_a = reinterpret_cast<MainFn>(reinterpret_cast<void*>(GetProcAddress(image, "mainA")))) main_a(0, 0, 0, 0);
  g_count = registered(&g_items);
  std::printf("registered\t%lu\n", static_cast<unsigned long>(g_count));
  for (; at < argc; ++at) {
    if (std::strcmp(argv[at], "list") == 0) {
      for (DWORD i = 0; i < g_count; ++i) PrintItem(i);
      continue;
    }
    DWORD id = 0, value = 0, flags = 0;
    if (std::strcmp(argv[at], "set") != 0 || at + 3 >= argc || !ParseWord(argv[at + 1], &id, 16) ||
        !ParseWord(argv[at + 2], &value, 0) || !ParseWord(argv[at + 3], &flags, 0))
      return Usage();
    at += 3;
    const long index = FindItem(id);
    if (index < 0) {
      std::fprintf(stderr, "NORVEX: no item %08lX is registered\n", static_cast<unsigned long>(id));
      return 4;
    }
    ITEM_VALUE record = {};
    record.Value = value;
    record.Flags = flags;
    reinterpret_cast<ValueFn>(g_items[index].set)(&record);
    std::printf("set\tid=%08lX\tvalue=%lu\tflags=%lu\tstatus=%08lX\n", static_cast<unsigned long>(id),
                static_cast<unsigned long>(value), static_cast<unsigned long>(flags),
                static_cast<unsigned long>(record.Status));
    PrintItem(static_cast<DWORD>(index));
  }
  std::fflush(stdout);
  return 0;
}
