// One port write and one software SMI (the "RAMB" mailbox, 0x90) through
// `boardsim serve` from a 32-bit client, as a ratio to the same round trip
// in-process. The baselines run first in the same run: the 64-bit board with
// its SMM core in this process, and the 32-bit client program on its own
// in-process board. The 32-bit client (tests/sim/serve/served_roundtrip of
// the linux32 tree) times its own loop; each iteration here is one run of it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "os/include/Vekio.h"
#include "sim/board/Board.h"
#include "sim/machine/MemoryMap.h"

namespace {

constexpr long kTripsPerRun = 2000;
double g_in_process_seconds = 0;  // per round trip, 64-bit in-process

std::string Client32() { return std::string(BOARD_SOURCE_DIR) + "/build/linux32/tests/sim/serve/served_roundtrip"; }

// Runs the 32-bit client with BOARD_SERVER set (or unset); its mean in s.
double RunClient(const std::string& server) {
  const std::string command = (server.empty() ? std::string("env -u BOARD_SERVER ") : "BOARD_SERVER=" + server + " ") +
                              Client32() + " " + std::to_string(kTripsPerRun);
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return -1;
  double ns = -1;
  if (std::fscanf(out, "round_trip_ns %lf", &ns) != 1) ns = -1;
  pclose(out);
  return ns / 1e9;
}

// `boardsim serve` on a free port, stopped when this goes away.
struct ServedBoard {
  pid_t pid = -1;
  std::string address;
  ServedBoard() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      const int quiet = open("/dev/null", O_WRONLY);
      if (quiet >= 0) dup2(quiet, 2);
      unsetenv("BOARD_SERVER");
      execl(BOARD_BOARDSIM, BOARD_BOARDSIM, "serve", "--port", "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    FILE* in = fdopen(fds[0], "r");
    unsigned port = 0;
    if (in && std::fscanf(in, "serving on 127.0.0.1:%u", &port) == 1) address = "127.0.0.1:" + std::to_string(port);
    if (in) fclose(in);
  }
  ~ServedBoard() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

void RoundTrip_InProcess64(benchmark::State& state) {
  sim::Board board;
  VEKIO_REGISTER_BLOCK regs = {};
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    SetPortVal(sim::layout::kPostCodePort, 1, 1);
    SetPortValReg(sim::layout::kSmiCommandPort, 0x90, 1, regs);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    total += s;
  }
  g_in_process_seconds = total / static_cast<double>(state.iterations());
}
BENCHMARK(RoundTrip_InProcess64)->UseManualTime();

void RoundTrip_InProcess32(benchmark::State& state) {
  for (auto _ : state) {
    const double s = RunClient("");
    if (s < 0) {
      state.SkipWithError("no 32-bit served_roundtrip (build the linux32 preset)");
      return;
    }
    state.SetIterationTime(s);
    state.counters["time_vs_in_process_64"] = s / g_in_process_seconds;
  }
}
BENCHMARK(RoundTrip_InProcess32)->UseManualTime()->Iterations(5);

void RoundTrip_Served32(benchmark::State& state) {
  ServedBoard server;
  if (server.address.empty()) {
    state.SkipWithError("boardsim serve did not start");
    return;
  }
  const double baseline32 = RunClient("");
  for (auto _ : state) {
    const double s = RunClient(server.address);
    if (s < 0) {
      state.SkipWithError("the 32-bit client failed");
      return;
    }
    state.SetIterationTime(s);
    state.counters["time_vs_in_process_64"] = s / g_in_process_seconds;
    if (baseline32 > 0) state.counters["time_vs_in_process_32"] = s / baseline32;
  }
}
BENCHMARK(RoundTrip_Served32)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
