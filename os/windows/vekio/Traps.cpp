/*
 * Serves register accesses and CPUID from the board by catching the faults they raise.
 * MapRegisters() hands out inaccessible pages, and a decoded access there enters OnException()
 * twice: the access violation fetches a loaded value and opens the pages, then the single step
 * forwards a stored value and closes them. g_pending carries the access from the first entry to
 * the second. CPUID needs one entry, since ServeCpuid() edits the saved registers and moves past
 * the instruction.
 */
#include "os/windows/vekio/Traps.h"

#include <windows.h>

#include <cstring>

#include "os/windows/vekio/Connection.h"
#include "os/windows/vekio/Kernel32.h"
#include "sim/serve/Protocol.h"
#include "sim/vekio/AccessDecoder.h"
#include "sim/vekio/TrapRegions.h"

namespace vekio {

namespace {

using namespace sim::serve;

constexpr DWORD kTrapFlag = 0x100;  // EFLAGS.TF
#if defined(_WIN64)
constexpr bool kLongMode = true;
#define CONTEXT_IP(c) ((c)->Rip)
#define CONTEXT_AX(c) ((c)->Rax)
#define CONTEXT_BX(c) ((c)->Rbx)
#define CONTEXT_CX(c) ((c)->Rcx)
#define CONTEXT_DX(c) ((c)->Rdx)
#else
constexpr bool kLongMode = false;
#define CONTEXT_IP(c) ((c)->Eip)
#define CONTEXT_AX(c) ((c)->Eax)
#define CONTEXT_BX(c) ((c)->Ebx)
#define CONTEXT_CX(c) ((c)->Ecx)
#define CONTEXT_DX(c) ((c)->Edx)
#endif

// A region of pages for each range and one never-opened page behind it, so
// an access running off the end is not taken for one of ours; `linear` is
// the pointer handed out for each slot.
using sim::vekio::detail::TrapRegion;
using sim::vekio::detail::TrapRegions;
using sim::vekio::detail::TrapStep;
TrapRegions g_regions;
uint8_t* g_linear[TrapRegions::kSlots];
// There is one slot for the whole process, so a further access violation before the step has
// finished is passed on instead of being served.
TrapStep g_pending;
bool g_cpuid_trapped = false;

void Protect(const TrapRegion& region, DWORD protection) {
  DWORD old = 0;
  VirtualProtect(region.host, region.size, protection, &old);
}

uint64_t ReadRegister(uint64_t pa, unsigned width) {
  // All ones is what a load gets while there is no connection.
  uint64_t value = ~0ull;
  if (Connected()) request::MmioRead(Board(), pa, width, &value);
  return value;
}

void WriteRegister(uint64_t pa, uint64_t value, unsigned width) {
  if (Connected()) request::MmioWrite(Board(), pa, value, width);
}

// ARCH_SET_CPUID (0x1012) with 0: CPUID faults in this thread; 1 restores it.
long SetCpuidFaulting(bool faulting) {
  // The system call is arch_prctl, number 158 for x86_64 and 384 for i386. Linux returns 0 on
  // success and a negative error otherwise, which is what InstallTraps() tests.
  long result = 0;
#if defined(_WIN64)
  __asm__ volatile("syscall" : "=a"(result) : "a"(158), "D"(0x1012), "S"(faulting ? 0 : 1) : "rcx", "r11", "memory");
#else
  __asm__ volatile("int $0x80" : "=a"(result) : "a"(384), "b"(0x1012), "c"(faulting ? 0 : 1) : "memory");
#endif
  return result;
}

// CPUID (0F A2) at the faulting instruction: EAX leaf, ECX subleaf in;
// EAX..EDX of the board's processor out.
bool ServeCpuid(CONTEXT* context) {
  const auto* ip = reinterpret_cast<const uint8_t*>(CONTEXT_IP(context));
  if (!g_cpuid_trapped || ip[0] != 0x0F || ip[1] != 0xA2) return false;
  uint32_t regs[4];
  if (!Connected() || !request::Cpuid(Board(), CurrentProcessor(), static_cast<uint32_t>(CONTEXT_AX(context)),
                                      static_cast<uint32_t>(CONTEXT_CX(context)), regs)) {
    // No board to ask: the instruction runs again as the machine's own.
    SetCpuidFaulting(false);
    g_cpuid_trapped = false;
    return true;
  }
  // Assigning 32-bit values clears the upper halves of the 64-bit registers, as CPUID itself does
  // in long mode.
  CONTEXT_AX(context) = regs[0];
  CONTEXT_BX(context) = regs[1];
  CONTEXT_CX(context) = regs[2];
  CONTEXT_DX(context) = regs[3];
  // CPUID is two bytes long; without the skip it would fault again on return.
  CONTEXT_IP(context) += 2;
  return true;
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
  EXCEPTION_RECORD* record = info->ExceptionRecord;
  CONTEXT* context = info->ContextRecord;
  // Only a step this handler asked for is taken here. Other single steps fall through to the
  // search below, so a debugger still gets its own.
  if (record->ExceptionCode == EXCEPTION_SINGLE_STEP && g_pending.active) {
    const TrapStep step = g_pending;
    g_pending = TrapStep();
    context->EFlags &= ~kTrapFlag;
    // The instruction has run by now, so the stored bytes lie in the page. A 2-byte store of
    // 0x1234 gives value 0x1234, with the upper bytes left zero.
    if (step.writes) {
      uint64_t value = 0;
      std::memcpy(&value, step.at, step.width);
      WriteRegister(step.pa, value, step.width);
    }
    // Left open, the pages would act as plain memory and the next access would not reach the
    // board.
    Protect(*step.region, PAGE_NOACCESS);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION && record->ExceptionCode != EXCEPTION_PRIV_INSTRUCTION)
    return EXCEPTION_CONTINUE_SEARCH;
  if (ServeCpuid(context)) return EXCEPTION_CONTINUE_EXECUTION;
  // The second parameter of an access violation is the address touched, so a record with fewer
  // than two cannot be matched to a region.
  if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2 || g_pending.active)
    return EXCEPTION_CONTINUE_SEARCH;
  auto* address = reinterpret_cast<uint8_t*>(record->ExceptionInformation[1]);
  const TrapRegion* region = g_regions.Find(address);
  if (region == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  const auto* ip = reinterpret_cast<const uint8_t*>(CONTEXT_IP(context));
  // 15 bytes is the longest an x86 instruction can be.
  const sim::vekio::MemoryAccess access = sim::vekio::DecodeMemoryAccess(ip, 15, kLongMode);
  if (!access.known) return EXCEPTION_CONTINUE_SEARCH;  // an instruction the board cannot serve
  const uint64_t pa = TrapRegions::PhysicalOf(*region, address);
  // An instruction that both reads and writes gets the register's value here and has its result
  // sent after the step.
  uint64_t value = access.reads ? ReadRegister(pa, access.width) : 0;
  Protect(*region, PAGE_READWRITE);
  if (access.reads) std::memcpy(address, &value, access.width);  // little-endian: the low bytes
  g_pending = {true, region, address, pa, access.width, access.writes};
  // The processor raises a single-step exception after one instruction with this flag set, which
  // brings control back to close the pages.
  context->EFlags |= kTrapFlag;
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

void InstallTraps() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // A nonzero first argument puts the handler at the front of the list. It goes in before CPUID
  // starts to fault, so that there is something to catch the first fault.
  AddVectoredExceptionHandler(1, OnException);
  g_cpuid_trapped = SetCpuidFaulting(true) == 0;
}

bool TrapCpuid() { return g_cpuid_trapped; }

uint8_t* MapRegisters(uint64_t pa, uint32_t length) {
  const int slot = g_regions.FreeSlot();
  if (slot < 0 || length == 0) return nullptr;
  uint64_t first = 0, size = 0;
  sim::vekio::detail::TrapPages(pa, length, &first, &size);
  void* host = VirtualAlloc(nullptr, size + sim::vekio::detail::kTrapPage, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
  if (host == nullptr) return nullptr;
  InstallTraps();
  // The stored size leaves out the extra page, so Protect() never opens it.
  g_regions[slot] = {static_cast<uint8_t*>(host), size, first};
  // Keeps the offset within the page: with pa 0xFED00010 and first 0xFED00000 the pointer is host
  // + 0x10.
  g_linear[slot] = static_cast<uint8_t*>(host) + (pa - first);
  return g_linear[slot];
}

bool UnmapRegisters(uint8_t* linear) {
  for (int slot = 0; slot < TrapRegions::kSlots; ++slot) {
    // Empty slots hold a null linear pointer, so without the host test a null argument would match
    // one.
    if (g_regions[slot].host == nullptr || g_linear[slot] != linear) continue;
    // MEM_RELEASE takes the base address of the allocation and size 0, hence host and not the
    // pointer handed out.
    VirtualFree(g_regions[slot].host, 0, MEM_RELEASE);
    g_regions[slot] = TrapRegion();
    g_linear[slot] = nullptr;
    return true;
  }
  return false;
}

}  // namespace vekio
