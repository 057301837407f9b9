/*
 * Serves each trapped access in two signals with the real instruction run between them.
 * TrappedRange reserves closed pages and enters them in g_regions; OnFault looks the address up
 * there, puts a load's value into the page and arms a single step, and OnStep forwards a store's
 * result and closes the pages. g_pending carries the access from the first signal to the second,
 * so there is one in flight at a time. Device traffic goes through g_bus, whichever bus is set at
 * that moment.
 */
#include "sim/vekio/MmioTrap.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "sim/machine/Machine.h"
#include "sim/vekio/AccessDecoder.h"
#include "sim/vekio/TrapRegions.h"

namespace sim::vekio::detail {

namespace {

constexpr uint64_t kTrapFlag = 0x100;  // EFLAGS.TF
constexpr bool kLongMode = sizeof(void*) == 8;
#if defined(__x86_64__)
constexpr int kIpRegister = REG_RIP;
#else
constexpr int kIpRegister = REG_EIP;
#endif

// The reservations: a region of pages for the range and one closed guard
// page behind it, so an access running off the end faults outside every
// region.
TrapRegions g_regions;
TrapStep g_pending;

class MachineBus : public RegisterBus {
 public:
  uint64_t Read(uint64_t pa, unsigned width) override {
    Machine* machine = Machine::Current();
    // With no current machine a read gives all ones and a write is dropped.
    return machine ? machine->MmioRead(pa, width) : ~0ull;
  }
  void Write(uint64_t pa, uint64_t value, unsigned width) override {
    if (Machine* machine = Machine::Current()) machine->MmioWrite(pa, value, width);
  }
};
MachineBus g_machine_bus;
RegisterBus* g_bus = &g_machine_bus;

struct sigaction g_previous_segv, g_previous_trap;
bool g_handlers_installed = false;

void Say(const char* text) {
  // write() may be called in a signal handler; buffered stdio may not.
  const ssize_t ignored = write(2, text, std::strlen(text));
  (void)ignored;
}

// Hands a signal that is not ours to whoever handled it before.
void Chain(const struct sigaction& previous, int signal, siginfo_t* info, void* context) {
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction != nullptr) return previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    return previous.sa_handler(signal);
  }
  // Default action: restore it and let the instruction fault again.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
}

void OnFault(int signal, siginfo_t* info, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  uint8_t* address = static_cast<uint8_t*>(info->si_addr);
  // A fault during a pending step is passed on, since g_pending has room for one access.
  const TrapRegion* region = g_pending.active ? nullptr : g_regions.Find(address);
  if (region == nullptr) return Chain(g_previous_segv, signal, info, context);
  const auto* ip = reinterpret_cast<const uint8_t*>(uc->uc_mcontext.gregs[kIpRegister]);
  // 15 bytes is the longest an x86 instruction can be.
  const MemoryAccess access = DecodeMemoryAccess(ip, 15, kLongMode);
  if (!access.known) {
    Say("sim/vekio: an instruction this board cannot serve touched a mapped register page\n");
    std::abort();
  }
  const uint64_t pa = TrapRegions::PhysicalOf(*region, address);
  // The pages must be open before the memcpy below, which would otherwise fault itself.
  mprotect(region->host, region->size, PROT_READ | PROT_WRITE);
  if (access.reads) {
    const uint64_t value = g_bus->Read(pa, access.width);
    std::memcpy(address, &value, access.width);  // little-endian: the low bytes
  }
  // A read-modify-write sets both reads and writes: for an OR of 1 on a register holding 0x10,
  // 0x10 is copied in above, the instruction leaves 0x11 in the page, and OnStep sends 0x11.
  g_pending = {true, region, address, pa, access.width, access.writes};
  uc->uc_mcontext.gregs[REG_EFL] |= kTrapFlag;
}

void OnStep(int signal, siginfo_t* info, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  if (!g_pending.active) return Chain(g_previous_trap, signal, info, context);
  const TrapStep step = g_pending;
  g_pending = TrapStep();
  // The flag goes from the saved context, or the next instruction would trap too and, with nothing
  // pending, reach the previous handler.
  uc->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
  if (step.writes) {
    uint64_t value = 0;
    // Must come before the pages close; value starts at zero, so a narrow store has clear upper
    // bytes.
    std::memcpy(&value, step.at, step.width);
    g_bus->Write(step.pa, value, step.width);
  }
  mprotect(step.region->host, step.region->size, PROT_NONE);
}

void InstallHandlers() {
  // A second installation would save OnFault as its own predecessor, and Chain would then call it
  // without end.
  if (g_handlers_installed) return;
  struct sigaction action = {};
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  action.sa_sigaction = OnFault;
  sigaction(SIGSEGV, &action, &g_previous_segv);
  action.sa_sigaction = OnStep;
  sigaction(SIGTRAP, &action, &g_previous_trap);
  g_handlers_installed = true;
}

}  // namespace

// The pointer is kept, not owned: the bus has to outlive its use here.
void SetRegisterBus(RegisterBus* bus) { g_bus = bus ? bus : &g_machine_bus; }

TrappedRange::TrappedRange(uint64_t pa, uint32_t length) {
  const int slot = g_regions.FreeSlot();
  if (slot < 0 || length == 0) return;
  uint64_t first = 0, size = 0;
  // For pa 0xFED00010 and length 8, first is 0xFED00000, size is 4096 and linear_ is host + 0x10.
  // An early return leaves linear_ null, which Valid() reports.
  TrapPages(pa, length, &first, &size);
  void* host = mmap(nullptr, size + kTrapPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (host == MAP_FAILED) return;
  InstallHandlers();
  g_regions[slot] = {static_cast<uint8_t*>(host), size, first};
  slot_ = slot;
  linear_ = static_cast<uint8_t*>(host) + (pa - first);
}

TrappedRange::~TrappedRange() { Release(); }

TrappedRange::TrappedRange(TrappedRange&& other) noexcept : linear_(other.linear_), slot_(other.slot_) {
  other.linear_ = nullptr;
  other.slot_ = -1;
}

TrappedRange& TrappedRange::operator=(TrappedRange&& other) noexcept {
  if (this != &other) {
    // The range held so far goes first, or its pages and slot would be lost.
    Release();
    linear_ = other.linear_;
    slot_ = other.slot_;
    other.linear_ = nullptr;
    other.slot_ = -1;
  }
  return *this;
}

void TrappedRange::Release() {
  if (slot_ < 0) return;
  TrapRegion& region = g_regions[slot_];
  munmap(region.host, region.size + kTrapPage);
  // A null host is what marks the slot free for FreeSlot, so the munmap above has to use the
  // region before this.
  region = TrapRegion();
  slot_ = -1;
  linear_ = nullptr;
}

}  // namespace sim::vekio::detail
