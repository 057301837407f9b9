// LoadLibraryA / GetProcAddress over the one system module the Windows
// code loads at run time: kernel32.dll.
#include <cctype>
#include <cstring>
#include <string>

#include "os/include/WinApi.h"
#include "sim/win32/FirmwareTable.h"
#include "sim/win32/Win32State.h"

namespace {

struct Export {
  const char* name;
  FARPROC function;
  bool is_firmware_table;  // subject to SetFirmwareTableApiPresent
};

// GetProcAddress hands out every export as FARPROC; the caller casts it back
// to the export's own type. The step through void(*)() says so to the compiler.
template <typename F>
FARPROC AsFarProc(F* function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

const Export kKernel32Exports[] = {
    {"LoadLibraryA", AsFarProc(&LoadLibraryA), false},
    {"GetProcAddress", AsFarProc(&GetProcAddress), false},
    {"GetTickCount", AsFarProc(&GetTickCount), false},
    {"Sleep", AsFarProc(&Sleep), false},
    {"GetCurrentThread", AsFarProc(&GetCurrentThread), false},
    {"SetThreadAffinityMask", AsFarProc(&SetThreadAffinityMask), false},
    {"OutputDebugStringA", AsFarProc(&OutputDebugStringA), false},
    {"GetSystemFirmwareTable", AsFarProc(&sim::win32::detail::GetSystemFirmwareTable), true},
};

// The module handle is the address of this object.
const char kKernel32Module = 0;

HMODULE Kernel32Handle() { return const_cast<char*>(&kKernel32Module); }

// Windows matches module names without regard to case and appends ".dll"
// to a name without an extension.
bool NamesKernel32(const char* name) {
  std::string lower;
  for (const char* p = name; *p; ++p) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  if (lower.find('.') == std::string::npos) lower += ".dll";
  return lower == "kernel32.dll";
}

}  // namespace

extern "C" {

BOARD_EXPORT HMODULE WINAPI LoadLibraryA(LPCSTR name) {
  if (!name || !NamesKernel32(name)) return nullptr;
  return Kernel32Handle();
}

BOARD_EXPORT FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
  // Values below 0x10000 are ordinals, which this module does not export by.
  if (module != Kernel32Handle() || reinterpret_cast<uintptr_t>(name) < 0x10000) return nullptr;
  for (const Export& entry : kKernel32Exports) {
    if (std::strcmp(entry.name, name) != 0) continue;
    if (entry.is_firmware_table && !sim::win32::detail::Get().firmware_table_api) return nullptr;
    return entry.function;
  }
  return nullptr;
}

}  // extern "C"
