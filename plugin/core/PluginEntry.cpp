// The library's entry point and its three exports. On Windows the loader
// calls DllMain; on the simulated board the host stand-in plays the loader
// and calls the exported DllMain itself.
#include "plugin/core/ItemInit.h"
#include "os/include/WinApi.h"

namespace {
constexpr DWORD kProcessAttach = 1;
}  // namespace

// The body of main; mainA and mainW pass their arguments here. Named apart
// from the export so that no call inside the library can bind to a host's
// own main.
extern "C" void WINAPI CorvaneMain(DWORD, DWORD, DWORD, DWORD) {}

#if defined(_WIN32)
// Exported undecorated as main, mainA and mainW through CORVANE32.def.
extern "C" void WINAPI CorvaneMainA(DWORD a, DWORD b, DWORD c, DWORD d) { CorvaneMain(a, b, c, d); }
extern "C" void WINAPI CorvaneMainW(DWORD a, DWORD b, DWORD c, DWORD d) { CorvaneMain(a, b, c, d); }
#define LOADER_ENTRY
#else
extern "C" BOARD_EXPORT void WINAPI ExportedMain(DWORD a, DWORD b, DWORD c, DWORD d) __asm__("main");
extern "C" BOARD_EXPORT void WINAPI ExportedMain(DWORD a, DWORD b, DWORD c, DWORD d) { CorvaneMain(a, b, c, d); }
extern "C" BOARD_EXPORT void WINAPI mainA(DWORD a, DWORD b, DWORD c, DWORD d) { CorvaneMain(a, b, c, d); }
extern "C" BOARD_EXPORT void WINAPI mainW(DWORD a, DWORD b, DWORD c, DWORD d) { CorvaneMain(a, b, c, d); }
#define LOADER_ENTRY BOARD_EXPORT
#endif

extern "C" LOADER_ENTRY BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == kProcessAttach) RunAllInitLists();
  return 1;
}
