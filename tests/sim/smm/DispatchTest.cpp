// The child dispatchers and the save state: events reach the handlers
// registered for them with their contexts; save-state writes reach the OS
// side's registers when the software SMI returns.
#include <gtest/gtest.h>

#include "sim/machine/Machine.h"
#include "sim/machine/PhysRange.h"
#include "sim/smm/SmmCore.h"
#include "uefi/SmmCommunication.h"
#include "uefi/SmmCpu.h"
#include "uefi/SmmGpiDispatch2.h"
#include "uefi/SmmPeriodicTimerDispatch2.h"
#include "uefi/SmmSwDispatch2.h"
#include "uefi/SmmSxDispatch2.h"
#include "uefi/SmmUsbDispatch2.h"

namespace {

// The handlers are plain functions with no argument for test data, so they report through statics.
// These outlive a test, and whoever uses the log must clear it first.
struct Calls {
  // The detail depends on the handler: sleep type and phase, elapsed time, message length or RBX.
  static inline std::vector<std::pair<EFI_HANDLE, uint64_t>> log;  // handle, context detail
  static inline EFI_SMM_CPU_PROTOCOL* cpu = nullptr;
  static inline EFI_STATUS status = EFI_SUCCESS;
};

// The cast from void* is unchecked, so T must be the interface type published under guid. The
// lookup status is dropped.
template <typename T>
T* Smm(sim::smm::SmmCore& core, const EFI_GUID& guid) {
  void* interface = nullptr;
  core.Smst()->SmmLocateProtocol(&guid, nullptr, &interface);
  return static_cast<T*>(interface);
}

// The core is built on the machine and so is declared after it. Both exist before the constructor
// body runs, which lets it look up the CPU protocol.
struct Dispatch : ::testing::Test {
  Dispatch() {
    Calls::log.clear();
    Calls::cpu = Smm<EFI_SMM_CPU_PROTOCOL>(core, gEfiSmmCpuProtocolGuid);
  }
  sim::Machine machine;
  sim::smm::SmmCore core{machine};
};

EFI_STATUS EFIAPI SxHandler(EFI_HANDLE h, CONST VOID* context, VOID*, UINTN*) {
  const auto* c = static_cast<const EFI_SMM_SX_REGISTER_CONTEXT*>(context);
  // Packs both fields into one number: S5 entry is 5 * 10 + 0 = 50.
  Calls::log.emplace_back(h, c->Type * 10 + c->Phase);
  return EFI_SUCCESS;
}

TEST_F(Dispatch, SxHandlersRunForTheirStateAndPhase) {
  auto* sx = Smm<EFI_SMM_SX_DISPATCH2_PROTOCOL>(core, gEfiSmmSxDispatch2ProtocolGuid);
  EFI_SMM_SX_REGISTER_CONTEXT s5_entry{SxS5, SxEntry}, s3_entry{SxS3, SxEntry}, bad{EfiMaximumSleepType, SxEntry};
  EFI_HANDLE a = nullptr, b = nullptr, c = nullptr;
  ASSERT_EQ(sx->Register(sx, SxHandler, &s5_entry, &a), EFI_SUCCESS);
  ASSERT_EQ(sx->Register(sx, SxHandler, &s3_entry, &b), EFI_SUCCESS);
  EXPECT_EQ(sx->Register(sx, SxHandler, &bad, &c), EFI_INVALID_PARAMETER);
  // Raise calls return how many handlers ran. The S5 handler asked for entry only, so an exit runs
  // none.
  EXPECT_EQ(core.RaiseSx(SxS5, SxExit), 0u);
  EXPECT_EQ(core.RaiseSx(SxS5, SxEntry), 1u);
  ASSERT_EQ(Calls::log.size(), 1u);
  EXPECT_EQ(Calls::log[0], std::make_pair(a, uint64_t{50}));
  EXPECT_EQ(sx->UnRegister(sx, a), EFI_SUCCESS);
  // A handle is dead once unregistered, and a second attempt is an error.
  EXPECT_EQ(sx->UnRegister(sx, a), EFI_INVALID_PARAMETER);
  EXPECT_EQ(core.RaiseSx(SxS5, SxEntry), 0u);
}

// A null buffer logs 0. Any other is read as a periodic timer context, so register this only where
// the buffer is one of the two.
EFI_STATUS EFIAPI ContextHandler(EFI_HANDLE h, CONST VOID*, VOID* buffer, UINTN*) {
  Calls::log.emplace_back(h, buffer ? static_cast<const EFI_SMM_PERIODIC_TIMER_CONTEXT*>(buffer)->ElapsedTime : 0);
  return EFI_SUCCESS;
}

TEST_F(Dispatch, UsbAndGpiHandlersMatchTheirSource) {
  auto* usb = Smm<EFI_SMM_USB_DISPATCH2_PROTOCOL>(core, gEfiSmmUsbDispatch2ProtocolGuid);
  auto* gpi = Smm<EFI_SMM_GPI_DISPATCH2_PROTOCOL>(core, gEfiSmmGpiDispatch2ProtocolGuid);
  // PCI(device 0x14, function 0) then the end node.
  const uint8_t path_a[] = {0x01, 0x01, 6, 0, 0x00, 0x14, 0x7F, 0xFF, 4, 0};
  // Each node is type, subtype, a two-byte length with the low byte first, then its data. A PCI
  // node puts the function before the device, so this is device 8, function 3.
  const uint8_t path_b[] = {0x01, 0x01, 6, 0, 0x03, 0x08, 0x7F, 0xFF, 4, 0};
  EFI_SMM_USB_REGISTER_CONTEXT ua{UsbLegacy, (EFI_DEVICE_PATH_PROTOCOL*)path_a};
  EFI_SMM_USB_REGISTER_CONTEXT ub{UsbLegacy, (EFI_DEVICE_PATH_PROTOCOL*)path_b};
  EFI_HANDLE ha = nullptr, hb = nullptr, hg = nullptr;
  ASSERT_EQ(usb->Register(usb, ContextHandler, &ua, &ha), EFI_SUCCESS);
  ASSERT_EQ(usb->Register(usb, ContextHandler, &ub, &hb), EFI_SUCCESS);
  EXPECT_EQ(core.RaiseUsb(UsbLegacy, (const EFI_DEVICE_PATH_PROTOCOL*)path_b), 1u);
  EXPECT_EQ(Calls::log.back().first, hb);
  EXPECT_EQ(core.RaiseUsb(UsbWake), 0u);
  // Raised without a device path, the event matches on type alone, so both legacy handlers run.
  EXPECT_EQ(core.RaiseUsb(UsbLegacy), 2u);

  // GPI numbers start at 0, so the supported count is the first invalid number.
  EFI_SMM_GPI_REGISTER_CONTEXT g5{5}, g_bad{gpi->NumSupportedGpis};
  ASSERT_EQ(gpi->Register(gpi, ContextHandler, &g5, &hg), EFI_SUCCESS);
  EXPECT_EQ(gpi->Register(gpi, ContextHandler, &g_bad, &hg), EFI_INVALID_PARAMETER);
  EXPECT_EQ(core.RaiseGpi(4), 0u);
  EXPECT_EQ(core.RaiseGpi(5), 1u);
}

TEST_F(Dispatch, PeriodicTimerRunsEachPeriodOnTheVirtualClock) {
  auto* timer = Smm<EFI_SMM_PERIODIC_TIMER_DISPATCH2_PROTOCOL>(core, gEfiSmmPeriodicTimerDispatch2ProtocolGuid);
  // The longest interval not above 160,000 (16 ms).
  UINT64* interval = nullptr;
  // A null interval asks for the longest one. Each call takes the last answer and moves it to the
  // next shorter, and null marks the end of the list.
  ASSERT_EQ(timer->GetNextShorterInterval(timer, &interval), EFI_SUCCESS);
  while (interval && *interval > 160000) ASSERT_EQ(timer->GetNextShorterInterval(timer, &interval), EFI_SUCCESS);
  ASSERT_NE(interval, nullptr);
  EXPECT_EQ(*interval, 160000u);
  // Times are in 100 ns units: the period, then the tick interval. The bad one asks for a tick
  // that isn't on offer.
  EFI_SMM_PERIODIC_TIMER_REGISTER_CONTEXT context{160000, *interval}, bad{160000, 12345};
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(timer->Register(timer, ContextHandler, &context, &h), EFI_SUCCESS);
  EXPECT_EQ(timer->Register(timer, ContextHandler, &bad, &h), EFI_INVALID_PARAMETER);
  const uint64_t t0 = machine.Clock().Nanoseconds();
  // Each step is 10 ms against a 16 ms period: nothing is due at 10 ms, and one call has come due
  // by 20 ms.
  EXPECT_EQ(core.AdvancePeriodicTimers(100000), 0u);
  EXPECT_EQ(core.AdvancePeriodicTimers(100000), 1u);
  EXPECT_EQ(Calls::log.back().second, 160000u);  // ElapsedTime since the registration
  // The clock counts nanoseconds, so two steps of 100,000 units make 20,000,000.
  EXPECT_EQ(machine.Clock().Nanoseconds() - t0, 20000000u);
}

// Periodic SMIs are events on the one clock: any advance of it (a stall,
// Sleep, a device time-out) runs them, one call per period.
EFI_SMM_PERIODIC_TIMER_DISPATCH2_PROTOCOL* g_timer = nullptr;
// The timer whose handler unregisters itself on its third call; set it before the clock advances.
EFI_HANDLE g_stop_after_three = nullptr;
EFI_STATUS EFIAPI CountingHandler(EFI_HANDLE h, CONST VOID*, VOID* buffer, UINTN*) {
  Calls::log.emplace_back(h, static_cast<const EFI_SMM_PERIODIC_TIMER_CONTEXT*>(buffer)->ElapsedTime);
  size_t mine = 0;
  // The log already holds the current call, so the count includes it and reaches 3 during the
  // third call, not after it. The handler then removes its own registration while the dispatcher
  // is still running it.
  for (const auto& [handle, elapsed] : Calls::log) mine += handle == h;
  if (h == g_stop_after_three && mine == 3) g_timer->UnRegister(g_timer, h);
  return EFI_SUCCESS;
}

TEST_F(Dispatch, PeriodicTimersAreClockEvents) {
  g_timer = Smm<EFI_SMM_PERIODIC_TIMER_DISPATCH2_PROTOCOL>(core, gEfiSmmPeriodicTimerDispatch2ProtocolGuid);
  // 1.5 ms on 1.5 ms ticks; 4 ms on 1.5 ms ticks (due at the 3rd tick, 4.5 ms).
  EFI_SMM_PERIODIC_TIMER_REGISTER_CONTEXT fast{15000, 15000}, slow{40000, 15000};
  EFI_HANDLE a = nullptr, b = nullptr;
  ASSERT_EQ(g_timer->Register(g_timer, CountingHandler, &fast, &a), EFI_SUCCESS);
  ASSERT_EQ(g_timer->Register(g_timer, CountingHandler, &slow, &b), EFI_SUCCESS);
  g_stop_after_three = a;
  const uint64_t t0 = machine.Clock().Nanoseconds();
  // A single advance must stop at each tick on the way and run what is due there, not jump to the
  // end and run everything once.
  machine.Clock().Advance(10000000);  // 10 ms in one step
  // The slow timer's second call follows from its first: 4.5 + 4 = 8.5 ms, whose next tick is 9
  // ms, again 4.5 ms later. Its third would come at 13.5 ms, past the end. Comparing the whole
  // list checks the order as well as the counts.
  std::vector<std::pair<EFI_HANDLE, uint64_t>> expected = {
      {a, 15000}, {a, 15000},  // 1.5 ms, 3 ms
      {b, 45000},              // 4.5 ms, armed before a's third call was
      {a, 15000},              // 4.5 ms; then it unregisters itself
      {b, 45000},              // 9 ms
  };
  EXPECT_EQ(Calls::log, expected);
  EXPECT_EQ(machine.Clock().Nanoseconds() - t0, 10000000u);
  EXPECT_EQ(g_timer->UnRegister(g_timer, a), EFI_INVALID_PARAMETER);  // already gone
  ASSERT_EQ(g_timer->UnRegister(g_timer, b), EFI_SUCCESS);
  EXPECT_EQ(core.AdvancePeriodicTimers(1000000), 0u);
  // Unregistering must also take the timer's event off the clock, not merely skip the handler.
  EXPECT_EQ(machine.Clock().PendingEvents(), 0u);
}

// A handler that stalls past the next tick: that tick is missed and the
// handler runs again at the following tick boundary.
EFI_STATUS EFIAPI StallingHandler(EFI_HANDLE h, CONST VOID*, VOID* buffer, UINTN*) {
  Calls::log.emplace_back(h, static_cast<const EFI_SMM_PERIODIC_TIMER_CONTEXT*>(buffer)->ElapsedTime);
  // Only the first call stalls, which relies on the log being empty when the test starts. The
  // handler has no reference to the core, so it gets it from Current().
  if (Calls::log.size() == 1) sim::smm::SmmCore::Current()->machine().Clock().Advance(2000000);  // 2 ms in SMM
  return EFI_SUCCESS;
}

TEST_F(Dispatch, PeriodicTickDuringAnSmiWaitsForTheNextTick) {
  auto* timer = Smm<EFI_SMM_PERIODIC_TIMER_DISPATCH2_PROTOCOL>(core, gEfiSmmPeriodicTimerDispatch2ProtocolGuid);
  EFI_SMM_PERIODIC_TIMER_REGISTER_CONTEXT context{15000, 15000};
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(timer->Register(timer, StallingHandler, &context, &h), EFI_SUCCESS);
  // The handler's 2 ms fall within these 6 ms. Were they added on top, the tick at 7.5 ms would
  // bring a fourth call.
  EXPECT_EQ(core.AdvancePeriodicTimers(60000), 3u);  // 6 ms
  ASSERT_EQ(Calls::log.size(), 3u);
  // 1.5 ms; the handler runs until 3.5 ms, so the 3 ms tick is missed and
  // the next call comes at 4.5 ms, then 6 ms.
  EXPECT_EQ(Calls::log[0].second, 15000u);
  // From 1.5 ms to 4.5 ms: the elapsed time covers the missed tick too.
  EXPECT_EQ(Calls::log[1].second, 30000u);
  EXPECT_EQ(Calls::log[2].second, 15000u);
}

// Reads RBX, answers RBX * 2 in RBX, and checks the error answers.
EFI_STATUS EFIAPI SaveStateHandler(EFI_HANDLE h, CONST VOID*, VOID* buffer, UINTN* size) {
  const auto* sw = static_cast<const EFI_SMM_SW_CONTEXT*>(buffer);
  EFI_SMM_CPU_PROTOCOL* cpu = Calls::cpu;
  uint64_t rbx = 0;
  // The status is kept for the test body, which checks it after the SMI.
  Calls::status = cpu->ReadSaveState(cpu, 8, EFI_SMM_SAVE_STATE_REGISTER_RBX, sw->SwSmiCpuIndex, &rbx);
  EFI_SMM_SAVE_STATE_IO_INFO io{};
  EXPECT_EQ(cpu->ReadSaveState(cpu, sizeof io, EFI_SMM_SAVE_STATE_REGISTER_IO, sw->SwSmiCpuIndex, &io), EFI_SUCCESS);
  // The I/O record describes the port write that raised this SMI, so its data is the command byte.
  EXPECT_EQ(io.IoPort, 0xB2u);
  EXPECT_EQ(io.IoData, sw->CommandPort);
  EXPECT_EQ(io.IoType, EFI_SMM_SAVE_STATE_IO_TYPE_OUTPUT);
  uint64_t scratch = 0;
  // A width of 3, a CPU that doesn't exist and a register number outside the enum must each fail.
  // They read into scratch so that rbx keeps the value the answer is computed from.
  EXPECT_EQ(cpu->ReadSaveState(cpu, 3, EFI_SMM_SAVE_STATE_REGISTER_RBX, sw->SwSmiCpuIndex, &scratch), EFI_INVALID_PARAMETER);
  EXPECT_EQ(cpu->ReadSaveState(cpu, 8, EFI_SMM_SAVE_STATE_REGISTER_RBX, 999, &scratch), EFI_INVALID_PARAMETER);
  EXPECT_EQ(cpu->ReadSaveState(cpu, 8, static_cast<EFI_SMM_SAVE_STATE_REGISTER>(300), 0, &scratch), EFI_NOT_FOUND);
  EXPECT_EQ(*size, sizeof(EFI_SMM_SW_CONTEXT));
  const uint64_t answer = rbx * 2;
  // Four bytes are enough to reach the OS side's 32-bit ebx; 0x21 comes back as 0x42.
  cpu->WriteSaveState(cpu, 4, EFI_SMM_SAVE_STATE_REGISTER_RBX, sw->SwSmiCpuIndex, &answer);
  Calls::log.emplace_back(h, rbx);
  return EFI_SUCCESS;
}

TEST_F(Dispatch, SoftwareSmiSaveStateRoundTrip) {
  auto* sw = Smm<EFI_SMM_SW_DISPATCH2_PROTOCOL>(core, gEfiSmmSwDispatch2ProtocolGuid);
  EFI_SMM_SW_REGISTER_CONTEXT context{0xDA};
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(sw->Register(sw, SaveStateHandler, &context, &h), EFI_SUCCESS);
  // A command is one byte, so 0x100 is out of range. The value -1 asks the dispatcher to pick an
  // unused command and store it in the context.
  EFI_SMM_SW_REGISTER_CONTEXT again{0xDA}, too_big{0x100}, any{static_cast<UINTN>(-1)};
  EFI_HANDLE other = nullptr;
  EXPECT_EQ(sw->Register(sw, SaveStateHandler, &again, &other), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sw->Register(sw, SaveStateHandler, &too_big, &other), EFI_INVALID_PARAMETER);
  ASSERT_EQ(sw->Register(sw, SaveStateHandler, &any, &other), EFI_SUCCESS);
  EXPECT_NE(any.SwSmiInputValue, 0xDAu);
  EXPECT_LE(any.SwSmiInputValue, 0xFFu);

  machine.Processor().Registers().ebx = 0x21;
  // The SMI runs to completion inside PortOut, so its effects can be checked at once. The single
  // log entry also shows that the second registration wasn't called.
  machine.PortOut(0xB2, 0xDA, 1);
  ASSERT_EQ(Calls::log.size(), 1u);
  EXPECT_EQ(Calls::status, EFI_SUCCESS);
  EXPECT_EQ(Calls::log[0], std::make_pair(h, uint64_t{0x21}));
  EXPECT_EQ(machine.Processor().Registers().ebx, 0x42u);
  EXPECT_EQ(machine.Events(sim::IoEvent::kSoftwareSmi, 0xDA).size(), 1u);
}

// The communication handler records where its buffer is and what it holds,
// answers in place and shortens the message to 3 bytes.
struct Seen {
  static inline uint64_t buffer_pa = 0;
  static inline std::vector<uint8_t> message;
};

EFI_STATUS EFIAPI CommunicateHandler(EFI_HANDLE h, CONST VOID*, VOID* buffer, UINTN* size) {
  Calls::log.emplace_back(h, *size);
  auto* bytes = static_cast<uint8_t*>(buffer);
  // Lets the test check where the buffer lies, without relying on the pointer after the call.
  Seen::buffer_pa = sim::smm::SmmCore::Current()->PhysicalAddress(buffer);
  // Copied before the next line overwrites the first byte.
  Seen::message.assign(bytes, bytes + *size);
  bytes[0] = 0x5A;
  *size = 3;
  return EFI_SUCCESS;
}

constexpr EFI_GUID kCommType = {0x45AC8863, 0xE3FA, 0x4A38, {0xA2, 0x3C, 0x00, 0xBC, 0xD1, 0x0C, 0xBD, 0x50}};
constexpr uint64_t kHeader = SMM_COMMUNICATE_HEADER_SIZE;

// Writes a communication buffer (header + message) at pa through the machine.
void PutRequest(sim::Machine& machine, uint64_t pa, const EFI_GUID& type, const std::vector<uint8_t>& message,
                uint64_t message_length) {
  // The header is a 16-byte GUID and an 8-byte message length, with the message right after. The
  // length is passed separately from the message so that a test can claim more than it writes.
  machine.WritePhys(pa, &type, sizeof type);
  machine.WritePhys(pa + 16, &message_length, 8);
  machine.WritePhys(pa + kHeader, message.data(), message.size());
}

TEST_F(Dispatch, CommunicationBufferReachesTheHandlerAsAnSmramCopy) {
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(core.Smst()->SmiHandlerRegister(CommunicateHandler, &kCommType, &h), EFI_SUCCESS);
  const uint64_t pa = 0x00200000;
  const std::vector<uint8_t> message = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  PutRequest(machine, pa, kCommType, message, message.size());
  // The buffer is 24 + 10 + 6 = 40 bytes, yet the handler must see 10: the message length comes
  // from the header, not from the buffer size.
  UINTN size = kHeader + message.size() + 6;  // the buffer is larger than the request
  EXPECT_EQ(core.Communicate(pa, &size), EFI_SUCCESS);
  ASSERT_EQ(Calls::log.size(), 1u);
  EXPECT_EQ(Calls::log[0].second, message.size());
  EXPECT_EQ(Seen::message, message);
  EXPECT_TRUE(sim::IsWhollyInsideSmram(machine, Seen::buffer_pa, message.size()));
  // The answer and its length went back to the caller's buffer.
  EXPECT_EQ(size, kHeader + 3);
  uint64_t length = 0;
  machine.ReadPhys(pa + 16, &length, 8);
  EXPECT_EQ(length, 3u);
  uint8_t first = 0;
  machine.ReadPhys(pa + kHeader, &first, 1);
  EXPECT_EQ(first, 0x5A);
  EXPECT_FALSE(machine.InSmm());

  // Differs from kCommType in the last byte only, so the whole GUID has to be compared.
  const EFI_GUID other = {0x45AC8863, 0xE3FA, 0x4A38, {0xA2, 0x3C, 0x00, 0xBC, 0xD1, 0x0C, 0xBD, 0x51}};
  PutRequest(machine, pa, other, message, message.size());
  size = kHeader + message.size();
  EXPECT_EQ(core.Communicate(pa, &size), EFI_NOT_FOUND);
  EXPECT_EQ(core.Smst()->SmiHandlerUnRegister(h), EFI_SUCCESS);
  // The type is written again because the previous request replaced it; now only the missing
  // registration can explain the failure.
  PutRequest(machine, pa, kCommType, message, message.size());
  EXPECT_EQ(core.Communicate(pa, &size), EFI_NOT_FOUND);
  EXPECT_EQ(Calls::log.size(), 1u);
}

// One buffer that Communicate must turn down. The name becomes part of the test's name, so it may
// hold only letters and digits.
struct RefusedBuffer {
  const char* name;
  uint64_t pa;
  uint64_t size;            // the caller's buffer size
  uint64_t message_length;  // what the header claims
  EFI_STATUS status;
};

constexpr uint64_t kRamEnd = 2 * sim::layout::kRamSize;

class RefusedCommunication : public ::testing::TestWithParam<RefusedBuffer> {};

// Takes up an address window so that the range is claimed by a device; reads give 0 and writes are
// dropped.
class NullDevice : public sim::MmioDevice {
 public:
  uint64_t Read(uint64_t, unsigned) override { return 0; }
  void Write(uint64_t, uint64_t, unsigned) override {}
};

TEST_P(RefusedCommunication, ReachesNoHandler) {
  const RefusedBuffer& c = GetParam();
  sim::MachineConfig config;
  config.ram_size = kRamEnd;  // RAM above SMRAM, then a device window right above RAM
  sim::Machine machine(config);
  NullDevice device;
  machine.MapMmio(machine.RamSize(), 0x10000, &device);
  sim::smm::SmmCore core(machine);
  // This suite doesn't use the Dispatch fixture, so it clears the shared log itself.
  Calls::log.clear();
  EFI_HANDLE h = nullptr;
  // With a handler registered for this type, an empty log can only mean that the buffer was
  // refused.
  ASSERT_EQ(core.Smst()->SmiHandlerRegister(CommunicateHandler, &kCommType, &h), EFI_SUCCESS);
  // A request is written only where its header fits in ordinary memory. In the other cases the
  // address itself is what must be refused.
  if (sim::IsOrdinaryMemory(machine, c.pa, kHeader)) PutRequest(machine, c.pa, kCommType, {1, 2, 3}, c.message_length);
  UINTN size = c.size;
  EXPECT_EQ(core.Communicate(c.pa, &size), c.status);
  EXPECT_TRUE(Calls::log.empty());
  EXPECT_FALSE(machine.InSmm());
}

constexpr uint64_t kSmram = sim::layout::kSmramBase;

// RunsIntoSmram holds a complete 27-byte request below SMRAM; only the buffer's tail reaches in,
// so the whole buffer must be checked. Wraps runs past 2^64 and ends at 0x2F. HugeMessageLength
// plus the 24-byte header overflows to 23, which would seem to fit in 27 bytes if the sum were
// compared. BeyondTheSmramCopy has lengths that agree and is refused for its size alone.
INSTANTIATE_TEST_SUITE_P(
    Buffers, RefusedCommunication,
    ::testing::Values(RefusedBuffer{"InsideSmram", kSmram + 0x100, 0x40, 3, EFI_ACCESS_DENIED},
                      RefusedBuffer{"RunsIntoSmram", kSmram - 0x20, 0x40, 3, EFI_ACCESS_DENIED},
                      RefusedBuffer{"StraddlesRamAndMmio", kRamEnd - 0x20, 0x40, 3, EFI_ACCESS_DENIED},
                      RefusedBuffer{"DeviceWindow", kRamEnd, 0x40, 3, EFI_ACCESS_DENIED},
                      RefusedBuffer{"Wraps", ~0ull - 0x10, 0x40, 3, EFI_ACCESS_DENIED},
                      RefusedBuffer{"ShorterThanTheHeader", 0x200000, kHeader - 1, 0, EFI_BAD_BUFFER_SIZE},
                      RefusedBuffer{"MessageBeyondTheBuffer", 0x200000, kHeader + 3, 4, EFI_BAD_BUFFER_SIZE},
                      RefusedBuffer{"HugeMessageLength", 0x200000, kHeader + 3, ~0ull, EFI_BAD_BUFFER_SIZE},
                      RefusedBuffer{"BeyondTheSmramCopy", 0x200000, 0x100000, 0x100000 - kHeader, EFI_BAD_BUFFER_SIZE},
                      RefusedBuffer{"NullBuffer", 0, 0x40, 3, EFI_INVALID_PARAMETER}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Takes the SMI and reports success, which keeps it from the fallback.
EFI_STATUS EFIAPI ClaimHandler(EFI_HANDLE h, CONST VOID*, VOID*, UINTN*) {
  Calls::log.emplace_back(h, 0);
  return EFI_SUCCESS;
}

// Software SMIs no module serves go to the board's stand-in firmware, inside
// the same SMI: what it does to the registers reaches the OS side.
TEST_F(Dispatch, UnservedSoftwareSmisGoToTheFallback) {
  std::vector<uint8_t> fallback;
  core.SetFallbackSmiHandler([&](uint8_t command) {
    fallback.push_back(command);
    // The fallback runs inside the SMI, so it changes the saved RCX; the register takes that value
    // when the SMI returns.
    core.CpuSaveState(machine.Processor().Current()).registers[EFI_SMM_SAVE_STATE_REGISTER_RCX] = 0xC0DE;
  });
  auto* sw = Smm<EFI_SMM_SW_DISPATCH2_PROTOCOL>(core, gEfiSmmSwDispatch2ProtocolGuid);
  EFI_SMM_SW_REGISTER_CONTEXT context{0x1D};
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(sw->Register(sw, ClaimHandler, &context, &h), EFI_SUCCESS);
  // The module serves the first command and nobody the second, so each side must see exactly one.
  machine.PortOut(0xB2, 0x1D, 1);
  machine.PortOut(0xB2, 0x90, 1);
  EXPECT_EQ(Calls::log.size(), 1u);
  EXPECT_EQ(fallback, (std::vector<uint8_t>{0x90}));
  EXPECT_EQ(machine.Processor().Registers().ecx, 0xC0DEu);
}

}  // namespace
