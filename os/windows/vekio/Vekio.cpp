// VEKIO.dll for Windows processes under wine: every operation is a request
// to the served board (`boardsim serve`, BOARD_SERVER=127.0.0.1:PORT) in
// copy mode (docs/serve-protocol.md, docs/windows-e2e.md).
//   ports       PORT_IN / PORT_OUT; SetPortValReg loads the seven register
//               words first; held copies go back before and come back after
//   memory      MapPhysToLin: RAM and flash windows as copies, registers as
//               trapped pages (Traps.h); AllocatePhysMemory from the board
//   MSRs        of the board processor the thread runs on
//   progress    SEG32_CALLBACK(context, record) calls the VEKIO_PROGRESS
//               function whose address the context is (0: none)
#include <cstring>

#include "os/include/Vekio.h"
#include "os/windows/vekio/Connection.h"
#include "os/windows/vekio/Kernel32.h"
#include "os/windows/vekio/Progress.h"
#include "os/windows/vekio/Traps.h"

namespace {

using namespace sim::serve;

bool ValidSize(BYTE size) { return size == 1 || size == 2 || size == 4; }

// A mapping handed out: a copy of RAM or a flash window, or trapped registers.
struct Mapping {
  PBYTE linear = nullptr;
  bool registers = false;
};
constexpr int kMappings = 1024;
Mapping g_mappings[kMappings];  // handle = index + 1

bool PortOut(WORD port, DWORD value, BYTE size, const uint32_t* regs) {
  if (!ValidSize(size) || !vekio::Connected()) return false;
  return vekio::Copies().PortOut(vekio::Board(), vekio::CurrentProcessor(), port, value, size, regs);
}

}  // namespace

extern "C" {

BOARD_EXPORT BOOL WINAPI GetPortVal(WORD port, PDWORD value, BYTE size) {
  uint32_t read = 0;
  if (!value || !ValidSize(size) || !vekio::Connected() || !request::PortIn(vekio::Board(), port, size, &read)) return 0;
  *value = read;
  return 1;
}

BOARD_EXPORT BOOL WINAPI SetPortVal(WORD port, DWORD value, BYTE size) { return PortOut(port, value, size, nullptr); }

BOARD_EXPORT BOOL WINAPI SetPortValReg(WORD port, DWORD value, BYTE size, VEKIO_REGISTER_BLOCK regs) {
  return PortOut(port, value, size, regs.Word);
}

BOARD_EXPORT PBYTE WINAPI MapPhysToLin(VEKIO_PHYS address, DWORD length, HANDLE* handle) {
  if (handle) *handle = nullptr;
  if (!handle || length == 0 || !vekio::Connected()) return nullptr;
  int slot = 0;
  while (slot < kMappings && g_mappings[slot].linear != nullptr) ++slot;
  if (slot == kMappings) return nullptr;
  uint32_t kind = kRangeRefused;
  uint64_t offset = 0;
  if (!request::Classify(vekio::Board(), address, length, &kind, &offset)) return nullptr;
  Mapping m;
  if (kind == kRangeRam || kind == kRangeFlash) {
    m.linear = vekio::Copies().Map(vekio::Board(), address, length, kind == kRangeFlash);
  } else if (kind == kRangeMmio) {
    m.linear = vekio::MapRegisters(address, length);
    m.registers = true;
  }
  if (m.linear == nullptr) return nullptr;
  g_mappings[slot] = m;
  *handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(slot + 1));
  return m.linear;
}

// The handle and the pointer must belong to one live mapping; anything
// else is refused and changes nothing. A copy's changed bytes go back.
BOARD_EXPORT BOOL WINAPI UnmapPhysicalMemory(HANDLE handle, PBYTE linear) {
  const ULONG_PTR id = reinterpret_cast<ULONG_PTR>(handle);
  if (id == 0 || id > kMappings || g_mappings[id - 1].linear == nullptr || g_mappings[id - 1].linear != linear)
    return 0;
  Mapping& m = g_mappings[id - 1];
  const bool released = m.registers ? vekio::UnmapRegisters(linear) : vekio::Copies().Unmap(vekio::Board(), linear);
  m = Mapping();
  return released;
}

// Whole zeroed pages below 4 GiB from the board; the handle is the address.
BOARD_EXPORT VEKIO_PHYS WINAPI AllocatePhysMemory(DWORD length, HANDLE* handle) {
  if (handle) *handle = nullptr;
  if (!handle || length == 0 || !vekio::Connected()) return 0;
  const uint64_t pa = request::Allocate(vekio::Board(), length);
  if (pa == 0 || pa >> 32) return 0;
  *handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(pa));
  return static_cast<VEKIO_PHYS>(pa);
}

BOARD_EXPORT BOOL WINAPI FreePhysMemory(HANDLE handle) {
  if (handle == nullptr || !vekio::Connected()) return 0;
  return request::Free(vekio::Board(), reinterpret_cast<ULONG_PTR>(handle));
}

BOARD_EXPORT BOOL WINAPI VEKIO_ReadMSR(DWORD index, QWORD* value) {
  uint64_t read = 0;
  if (!value || !vekio::Connected() || !request::MsrRead(vekio::Board(), vekio::CurrentProcessor(), index, &read))
    return 0;
  *value = read;
  return 1;
}

BOARD_EXPORT BOOL WINAPI VEKIO_WriteMSR(DWORD index, QWORD* value) {
  if (!value || !vekio::Connected()) return 0;
  return request::MsrWrite(vekio::Board(), vekio::CurrentProcessor(), index, *value);
}

BOARD_EXPORT BOOL WINAPI SEG32_CALLBACK(ULONG_PTR context, ProgressRecord record) {
  if (context == 0) return 1;
  reinterpret_cast<VEKIO_PROGRESS>(context)(&record);
  return 1;
}

// Process attach runs before any importer's own entry: the kernel32 calls
// that reach the board are routed there, and CPUID is trapped for the
// loader's thread, the one the plug-in's items run on.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == 1) {
    vekio::RouteKernel32ToBoard();
    vekio::InstallTraps();
  }
  return 1;
}

}  // extern "C"
