#include "os/windows/vekio/Kernel32.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "os/windows/vekio/Connection.h"
#include "sim/serve/Protocol.h"

namespace vekio {

namespace {

using namespace sim::serve;

constexpr DWORD kAcpiProvider = 0x41435049;  // 'ACPI', 'A' in the top byte
constexpr uint64_t kTickPollCostNs = 1000000;  // a poll with no time passed costs 1 ms
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

ULONG_PTR g_affinity = 0;  // 0: all of the board's processors
unsigned g_processor = 0;
uint64_t g_last_tick_read_ns = ~0ull;
bool g_busy = false;  // a board request is under way

// Runs `request` unless one is under way already (wine calling its own
// entries from inside Winsock).
template <typename F>
bool Exclusive(F request) {
  if (g_busy || !Connected()) return false;
  g_busy = true;
  const bool done = request();
  g_busy = false;
  return done;
}

bool Clock(uint64_t advance_ns, uint64_t* now_ns) { return request::Clock(Board(), advance_ns, now_ns); }

ULONG_PTR AllProcessors() {
  const unsigned count = LogicalProcessors();
  return count >= sizeof(ULONG_PTR) * 8 ? ~ULONG_PTR{0} : (ULONG_PTR{1} << count) - 1;
}

DWORD WINAPI BoardGetSystemFirmwareTable(DWORD provider, DWORD table_id, PVOID buffer, DWORD size) {
  std::vector<uint8_t> table;
  const bool found =
      provider == kAcpiProvider && Exclusive([&] { return request::FirmwareTable(Board(), table_id, &table); });
  if (!found) return 0;
  if (buffer && size >= table.size()) std::memcpy(buffer, table.data(), table.size());
  return static_cast<DWORD>(table.size());
}

DWORD WINAPI BoardGetTickCount() {
  static DWORD last = 0;
  uint64_t now = 0;
  Exclusive([&] {
    if (!Clock(0, &now)) return false;
    if (now == g_last_tick_read_ns && !Clock(kTickPollCostNs, &now)) return false;
    g_last_tick_read_ns = now;
    last = static_cast<DWORD>(now / 1000000u);
    return true;
  });
  return last;
}

void WINAPI BoardSleep(DWORD milliseconds) {
  Exclusive([&] {
    uint64_t now = 0;
    return Copies().Sync(Board()) && Clock(milliseconds * 1000000ull, &now) && Copies().Sync(Board());
  });
}

// Any mask naming at least one of the board's processors; the thread then
// runs on the lowest one named. The previous mask, 0 on failure.
DWORD_PTR WINAPI BoardSetThreadAffinityMask(HANDLE thread, DWORD_PTR mask) {
  if (thread != kCurrentThread && thread != GetCurrentThread()) return 0;
  if (!Connected()) return 0;
  const ULONG_PTR allowed = mask & AllProcessors();
  if (allowed == 0) return 0;
  const ULONG_PTR previous = g_affinity ? g_affinity : AllProcessors();
  g_affinity = allowed;
  g_processor = 0;
  while (!(allowed >> g_processor & 1)) ++g_processor;
  return previous;
}

// Overwrites the start of kernel32's entry with a jump to `to`
// (i686: jmp rel32; x86_64: jmp [rip+0] and the address).
void Route(const char* name, void* to) {
  HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  auto* from = kernel32 ? reinterpret_cast<uint8_t*>(reinterpret_cast<void*>(GetProcAddress(kernel32, name))) : nullptr;
  if (from == nullptr) return;
#if defined(_WIN64)
  uint8_t code[14] = {0xFF, 0x25, 0, 0, 0, 0};
  std::memcpy(code + 6, &to, 8);
#else
  uint8_t code[5] = {0xE9};
  const int32_t relative = static_cast<int32_t>(reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from) - 5);
  std::memcpy(code + 1, &relative, 4);
#endif
  DWORD old = 0;
  if (!VirtualProtect(from, sizeof code, PAGE_EXECUTE_READWRITE, &old)) return;
  std::memcpy(from, code, sizeof code);
  VirtualProtect(from, sizeof code, old, &old);
  FlushInstructionCache(GetCurrentProcess(), from, sizeof code);
}

}  // namespace

void RouteKernel32ToBoard() {
  static bool routed = false;
  if (routed) return;
  routed = true;
  Route("GetSystemFirmwareTable", reinterpret_cast<void*>(&BoardGetSystemFirmwareTable));
  Route("GetTickCount", reinterpret_cast<void*>(&BoardGetTickCount));
  Route("Sleep", reinterpret_cast<void*>(&BoardSleep));
  Route("SetThreadAffinityMask", reinterpret_cast<void*>(&BoardSetThreadAffinityMask));
}

unsigned CurrentProcessor() { return g_processor < LogicalProcessors() ? g_processor : 0; }

}  // namespace vekio
