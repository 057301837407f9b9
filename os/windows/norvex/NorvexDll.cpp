// NORVEX.dll: the host framework's library the plug-in imports. Register
// keeps the three entry points of each call in order; NORVEX.exe reads them
// back through NorvexRegisteredItems.
#include "os/include/Norvex.h"
#include "os/windows/norvex/Registry.h"

namespace {
constexpr DWORD kCapacity = 1024;
NorvexEntry g_entries[kCapacity];
DWORD g_count = 0;
}  // namespace

extern "C" {

// The result is ignored by the plug-in; a call beyond the table's room is
// refused and not kept.
BOARD_EXPORT BOOL WINAPI Register(void* describe, void* get, void* set) {
  if (g_count == kCapacity) return 0;
  g_entries[g_count++] = {describe, get, set};
  return 1;
}

BOARD_EXPORT DWORD WINAPI NorvexRegisteredItems(const NorvexEntry** items) {
  *items = g_entries;
  return g_count;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return 1; }

}  // extern "C"
