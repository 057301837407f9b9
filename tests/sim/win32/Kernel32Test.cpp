// Time, thread affinity, debug capture and the loader of the kernel32
// stand-ins.
#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

#include "os/include/WinApi.h"
#include "sim/board/Board.h"
#include "sim/win32/Win32Sim.h"

namespace {

class Kernel32Test : public ::testing::Test {
 protected:
  sim::Board board;
  sim::Machine& machine = board.machine();
};

TEST_F(Kernel32Test, SleepRunsOnTheVirtualClock) {
  const auto real_start = std::chrono::steady_clock::now();
  const DWORD start = GetTickCount();
  Sleep(3000);
  const DWORD end = GetTickCount();
  EXPECT_EQ(end - start, 3000u);
  EXPECT_EQ(machine.Clock().Milliseconds(), 3000u);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::seconds(1));
  Sleep(0);
  EXPECT_EQ(machine.Clock().Milliseconds(), 3000u);
}

TEST_F(Kernel32Test, TheSleepObserverSeesEachSleepAfterTheClockMoved) {
  std::vector<std::pair<uint32_t, uint64_t>> seen;  // milliseconds, clock then
  // Reading the clock inside the observer fixes the order: Sleep(5) must report 5 and Sleep(1)
  // must report 6, not the times before the sleeps.
  sim::win32::SetSleepObserver([&](uint32_t ms) { seen.emplace_back(ms, machine.Clock().Milliseconds()); });
  Sleep(5);
  Sleep(1);
  const std::vector<std::pair<uint32_t, uint64_t>> expected = {{5, 5}, {1, 6}};
  EXPECT_EQ(seen, expected);
}

TEST_F(Kernel32Test, PollingTickCountAloneReachesATimeout) {
  // The embedded-controller waits poll GetTickCount without sleeping.
  const DWORD start = GetTickCount();
  // The loop's calls return start + 1, start + 2 and so on. After 3999 passes the 4000th call ends
  // the loop uncounted, and the clock total of 4000 means the call that set start added nothing.
  // The bound of 100000 keeps a clock that stands still from hanging the test.
  unsigned polls = 0;
  while (GetTickCount() - start < 4000) ASSERT_LT(++polls, 100000u);
  EXPECT_EQ(polls, 3999u);  // one virtual millisecond per poll
  EXPECT_EQ(machine.Clock().Milliseconds(), 4000u);
}

TEST_F(Kernel32Test, ThreadAffinityPicksTheLowestAllowedProcessor) {
  ASSERT_EQ(machine.Processor().LogicalCount(), 16u);
  // The rows run in order and each result depends on the rows before it. After the two refused
  // masks the next call still returns 0x30, so a refusal keeps the old mask. The last row gets
  // 0xFFFF back for the 0xFFFFFFFF set before it, so a mask is cut down to the 16 existing
  // processors.
  const struct {
    DWORD_PTR mask;
    DWORD_PTR result;  // previous mask, 0 for a refused call
    unsigned current;  // processor afterwards
  } steps[] = {
      {1u << 3, 0xFFFF, 3},
      {0x30, 1u << 3, 4},
      {1u << 20, 0, 4},          // no such processor: refused, nothing changes
      {0, 0, 4},
      {0xFFFFFFFF, 0x30, 0},     // "all processors" names existing ones
      {1u << 15, 0xFFFF, 15},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), step.mask), step.result) << std::hex << step.mask;
    EXPECT_EQ(machine.Processor().Current(), step.current) << std::hex << step.mask;
  }
  // Mask 1 would select processor 0, so staying on 15 proves that the foreign handle had no
  // effect.
  EXPECT_EQ(SetThreadAffinityMask(reinterpret_cast<HANDLE>(0x1234), 1), 0u) << "not this thread";
  EXPECT_EQ(machine.Processor().Current(), 15u);
}

TEST_F(Kernel32Test, DebugOutputIsCaptured) {
  OutputDebugStringA("to initialize item 030600A0\r\n");
  OutputDebugStringA(nullptr);
  OutputDebugStringA("register item ");
  OutputDebugStringA("030600A0\r\n");
  OutputDebugStringA("tail");
  const auto& out = sim::win32::DebugOutput();
  // Five calls were made, but the null one is not recorded.
  EXPECT_EQ(out.Calls().size(), 4u);
  EXPECT_EQ(out.Text(), "to initialize item 030600A0\r\nregister item 030600A0\r\ntail");
  // Lines are split at the line ends in the joined text, not per call: two calls form the second
  // line, and the unfinished tail still counts as one.
  EXPECT_EQ(out.Lines(), (std::vector<std::string>{"to initialize item 030600A0", "register item 030600A0", "tail"}));
  sim::win32::ClearDebugOutput();
  EXPECT_TRUE(sim::win32::DebugOutput().Text().empty());
  EXPECT_TRUE(sim::win32::DebugOutput().Calls().empty());
}

TEST_F(Kernel32Test, LoaderServesKernel32Only) {
  HMODULE kernel32 = LoadLibraryA("kernel32.dll");
  ASSERT_NE(kernel32, nullptr);
  for (const char* alias : {"KERNEL32.DLL", "Kernel32", "kernel32.DLL"}) EXPECT_EQ(LoadLibraryA(alias), kernel32) << alias;
  for (const char* other : {"user32.dll", "kernel32.dl", "kernel", ""}) EXPECT_EQ(LoadLibraryA(other), nullptr) << other;
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);

  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(kernel32, "GetTickCount")), reinterpret_cast<void*>(&GetTickCount));
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(kernel32, "Sleep")), reinterpret_cast<void*>(&Sleep));
  EXPECT_NE(GetProcAddress(kernel32, "GetSystemFirmwareTable"), nullptr);
  EXPECT_EQ(GetProcAddress(kernel32, "gettickcount"), nullptr) << "export names are case-sensitive";
  EXPECT_EQ(GetProcAddress(kernel32, "CreateFileA"), nullptr);
  // Windows treats a name pointer below 0x10000 as an ordinal, so 5 must not be read as a string
  // address.
  EXPECT_EQ(GetProcAddress(kernel32, reinterpret_cast<LPCSTR>(uintptr_t{5})), nullptr) << "ordinal";
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&board), "Sleep"), nullptr) << "not a loaded module";

  // Found through the loader, the functions behave as imported ones.
  auto sleep = reinterpret_cast<void(WINAPI*)(DWORD)>(reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "Sleep")));
  sleep(25);
  EXPECT_EQ(machine.Clock().Milliseconds(), 25u);
}

TEST_F(Kernel32Test, ResetRestoresDefaults) {
  // Moves the state away from its defaults first, so that the checks after Reset have something to
  // detect.
  OutputDebugStringA("x");
  SetThreadAffinityMask(GetCurrentThread(), 1u << 2);
  sim::win32::SetFirmwareTableApiPresent(false);
  bool observed = false;
  sim::win32::SetSleepObserver([&](uint32_t) { observed = true; });
  sim::win32::Reset();
  Sleep(1);
  EXPECT_FALSE(observed);
  EXPECT_TRUE(sim::win32::DebugOutput().Text().empty());
  EXPECT_EQ(sim::win32::ThreadAffinity(), 0xFFFFu);
  EXPECT_NE(GetProcAddress(LoadLibraryA("kernel32.dll"), "GetSystemFirmwareTable"), nullptr);
}

}  // namespace
