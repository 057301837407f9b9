// The child dispatchers and the save state: events reach the handlers
// registered for them with their contexts; save-state writes reach the OS
// side's registers when the software SMI returns.
#include <gtest/gtest.h>

#include "sim/machine/Machine.h"
#include "sim/smm/SmmCore.h"
#include "uefi/SmmCpu.h"
#include "uefi/SmmGpiDispatch2.h"
#include "uefi/SmmPeriodicTimerDispatch2.h"
#include "uefi/SmmSwDispatch2.h"
#include "uefi/SmmSxDispatch2.h"
#include "uefi/SmmUsbDispatch2.h"

namespace {

struct Calls {
  static inline std::vector<std::pair<EFI_HANDLE, uint64_t>> log;  // handle, context detail
  static inline EFI_SMM_CPU_PROTOCOL* cpu = nullptr;
  static inline EFI_STATUS status = EFI_SUCCESS;
};

template <typename T>
T* Smm(sim::smm::SmmCore& core, const EFI_GUID& guid) {
  void* interface = nullptr;
  core.Smst()->SmmLocateProtocol(&guid, nullptr, &interface);
  return static_cast<T*>(interface);
}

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
  EXPECT_EQ(core.RaiseSx(SxS5, SxExit), 0u);
  EXPECT_EQ(core.RaiseSx(SxS5, SxEntry), 1u);
  ASSERT_EQ(Calls::log.size(), 1u);
  EXPECT_EQ(Calls::log[0], std::make_pair(a, uint64_t{50}));
  EXPECT_EQ(sx->UnRegister(sx, a), EFI_SUCCESS);
  EXPECT_EQ(sx->UnRegister(sx, a), EFI_INVALID_PARAMETER);
  EXPECT_EQ(core.RaiseSx(SxS5, SxEntry), 0u);
}

EFI_STATUS EFIAPI ContextHandler(EFI_HANDLE h, CONST VOID*, VOID* buffer, UINTN*) {
  Calls::log.emplace_back(h, buffer ? static_cast<const EFI_SMM_PERIODIC_TIMER_CONTEXT*>(buffer)->ElapsedTime : 0);
  return EFI_SUCCESS;
}

TEST_F(Dispatch, UsbAndGpiHandlersMatchTheirSource) {
  auto* usb = Smm<EFI_SMM_USB_DISPATCH2_PROTOCOL>(core, gEfiSmmUsbDispatch2ProtocolGuid);
  auto* gpi = Smm<EFI_SMM_GPI_DISPATCH2_PROTOCOL>(core, gEfiSmmGpiDispatch2ProtocolGuid);
  // PCI(device 0x14, function 0) then the end node.
  const uint8_t path_a[] = {0x01, 0x01, 6, 0, 0x00, 0x14, 0x7F, 0xFF, 4, 0};
  const uint8_t path_b[] = {0x01, 0x01, 6, 0, 0x03, 0x08, 0x7F, 0xFF, 4, 0};
  EFI_SMM_USB_REGISTER_CONTEXT ua{UsbLegacy, (EFI_DEVICE_PATH_PROTOCOL*)path_a};
  EFI_SMM_USB_REGISTER_CONTEXT ub{UsbLegacy, (EFI_DEVICE_PATH_PROTOCOL*)path_b};
  EFI_HANDLE ha = nullptr, hb = nullptr, hg = nullptr;
  ASSERT_EQ(usb->Register(usb, ContextHandler, &ua, &ha), EFI_SUCCESS);
  ASSERT_EQ(usb->Register(usb, ContextHandler, &ub, &hb), EFI_SUCCESS);
  EXPECT_EQ(core.RaiseUsb(UsbLegacy, (const EFI_DEVICE_PATH_PROTOCOL*)path_b), 1u);
  EXPECT_EQ(Calls::log.back().first, hb);
  EXPECT_EQ(core.RaiseUsb(UsbWake), 0u);
  EXPECT_EQ(core.RaiseUsb(UsbLegacy), 2u);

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
  ASSERT_EQ(timer->GetNextShorterInterval(timer, &interval), EFI_SUCCESS);
  while (interval && *interval > 160000) ASSERT_EQ(timer->GetNextShorterInterval(timer, &interval), EFI_SUCCESS);
  ASSERT_NE(interval, nullptr);
  EXPECT_EQ(*interval, 160000u);
  EFI_SMM_PERIODIC_TIMER_REGISTER_CONTEXT context{160000, *interval}, bad{160000, 12345};
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(timer->Register(timer, ContextHandler, &context, &h), EFI_SUCCESS);
  EXPECT_EQ(timer->Register(timer, ContextHandler, &bad, &h), EFI_INVALID_PARAMETER);
  const uint64_t t0 = machine.Clock().Nanoseconds();
  EXPECT_EQ(core.AdvancePeriodicTimers(100000), 0u);
  EXPECT_EQ(core.AdvancePeriodicTimers(100000), 1u);
  EXPECT_EQ(Calls::log.back().second, 200000u);  // ElapsedTime since the last call
  EXPECT_EQ(machine.Clock().Nanoseconds() - t0, 20000000u);
}

// Reads RBX, answers RBX * 2 in RBX, and checks the error answers.
EFI_STATUS EFIAPI SaveStateHandler(EFI_HANDLE h, CONST VOID*, VOID* buffer, UINTN* size) {
  const auto* sw = static_cast<const EFI_SMM_SW_CONTEXT*>(buffer);
  EFI_SMM_CPU_PROTOCOL* cpu = Calls::cpu;
  uint64_t rbx = 0;
  Calls::status = cpu->ReadSaveState(cpu, 8, EFI_SMM_SAVE_STATE_REGISTER_RBX, sw->SwSmiCpuIndex, &rbx);
  EFI_SMM_SAVE_STATE_IO_INFO io{};
  EXPECT_EQ(cpu->ReadSaveState(cpu, sizeof io, EFI_SMM_SAVE_STATE_REGISTER_IO, sw->SwSmiCpuIndex, &io), EFI_SUCCESS);
  EXPECT_EQ(io.IoPort, 0xB2u);
  EXPECT_EQ(io.IoData, sw->CommandPort);
  EXPECT_EQ(io.IoType, EFI_SMM_SAVE_STATE_IO_TYPE_OUTPUT);
  uint64_t scratch = 0;
  EXPECT_EQ(cpu->ReadSaveState(cpu, 3, EFI_SMM_SAVE_STATE_REGISTER_RBX, sw->SwSmiCpuIndex, &scratch), EFI_INVALID_PARAMETER);
  EXPECT_EQ(cpu->ReadSaveState(cpu, 8, EFI_SMM_SAVE_STATE_REGISTER_RBX, 999, &scratch), EFI_INVALID_PARAMETER);
  EXPECT_EQ(cpu->ReadSaveState(cpu, 8, static_cast<EFI_SMM_SAVE_STATE_REGISTER>(300), 0, &scratch), EFI_NOT_FOUND);
  EXPECT_EQ(*size, sizeof(EFI_SMM_SW_CONTEXT));
  const uint64_t answer = rbx * 2;
  cpu->WriteSaveState(cpu, 4, EFI_SMM_SAVE_STATE_REGISTER_RBX, sw->SwSmiCpuIndex, &answer);
  Calls::log.emplace_back(h, rbx);
  return EFI_SUCCESS;
}

TEST_F(Dispatch, SoftwareSmiSaveStateRoundTrip) {
  auto* sw = Smm<EFI_SMM_SW_DISPATCH2_PROTOCOL>(core, gEfiSmmSwDispatch2ProtocolGuid);
  EFI_SMM_SW_REGISTER_CONTEXT context{0xDA};
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(sw->Register(sw, SaveStateHandler, &context, &h), EFI_SUCCESS);
  EFI_SMM_SW_REGISTER_CONTEXT again{0xDA}, too_big{0x100}, any{static_cast<UINTN>(-1)};
  EFI_HANDLE other = nullptr;
  EXPECT_EQ(sw->Register(sw, SaveStateHandler, &again, &other), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sw->Register(sw, SaveStateHandler, &too_big, &other), EFI_INVALID_PARAMETER);
  ASSERT_EQ(sw->Register(sw, SaveStateHandler, &any, &other), EFI_SUCCESS);
  EXPECT_NE(any.SwSmiInputValue, 0xDAu);
  EXPECT_LE(any.SwSmiInputValue, 0xFFu);

  machine.Processor().Registers().ebx = 0x21;
  machine.PortOut(0xB2, 0xDA, 1);
  ASSERT_EQ(Calls::log.size(), 1u);
  EXPECT_EQ(Calls::status, EFI_SUCCESS);
  EXPECT_EQ(Calls::log[0], std::make_pair(h, uint64_t{0x21}));
  EXPECT_EQ(machine.Processor().Registers().ebx, 0x42u);
  EXPECT_EQ(machine.Events(sim::IoEvent::kSoftwareSmi, 0xDA).size(), 1u);
}

EFI_STATUS EFIAPI CommunicateHandler(EFI_HANDLE h, CONST VOID*, VOID* buffer, UINTN* size) {
  Calls::log.emplace_back(h, *size);
  static_cast<uint8_t*>(buffer)[0] = 0x5A;
  return EFI_SUCCESS;
}

TEST_F(Dispatch, GuidHandlersServeTheCommunicationPath) {
  const EFI_GUID type = {0x45AC8863, 0xE3FA, 0x4A38, {0xA2, 0x3C, 0x00, 0xBC, 0xD1, 0x0C, 0xBD, 0x50}};
  const EFI_GUID other = {0x45AC8863, 0xE3FA, 0x4A38, {0xA2, 0x3C, 0x00, 0xBC, 0xD1, 0x0C, 0xBD, 0x51}};
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(core.Smst()->SmiHandlerRegister(CommunicateHandler, &type, &h), EFI_SUCCESS);
  uint8_t buffer[16] = {};
  UINTN size = sizeof buffer;
  EXPECT_EQ(core.Communicate(other, buffer, &size), EFI_NOT_FOUND);
  EXPECT_EQ(core.Communicate(type, buffer, &size), EFI_SUCCESS);
  EXPECT_EQ(buffer[0], 0x5A);
  ASSERT_EQ(Calls::log.size(), 1u);
  EXPECT_EQ(Calls::log[0].second, 16u);
  EXPECT_EQ(core.Smst()->SmiHandlerUnRegister(h), EFI_SUCCESS);
  EXPECT_EQ(core.Communicate(type, buffer, &size), EFI_NOT_FOUND);
}

}  // namespace

namespace {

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
    core.CpuSaveState(machine.Processor().Current()).registers[EFI_SMM_SAVE_STATE_REGISTER_RCX] = 0xC0DE;
  });
  auto* sw = Smm<EFI_SMM_SW_DISPATCH2_PROTOCOL>(core, gEfiSmmSwDispatch2ProtocolGuid);
  EFI_SMM_SW_REGISTER_CONTEXT context{0x1D};
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(sw->Register(sw, ClaimHandler, &context, &h), EFI_SUCCESS);
  machine.PortOut(0xB2, 0x1D, 1);
  machine.PortOut(0xB2, 0x90, 1);
  EXPECT_EQ(Calls::log.size(), 1u);
  EXPECT_EQ(fallback, (std::vector<uint8_t>{0x90}));
  EXPECT_EQ(machine.Processor().Registers().ecx, 0xC0DEu);
}

}  // namespace
