// A runtime update of the whole 32 MiB flash through the update library's
// exports on the board with Ostrel guarding every write: once with a capsule
// in which every region differs, once with the running firmware itself.
// Beside the time, the counters a flash update costs: SMIs raised, erase
// and write commands, bytes the library compared. The baseline, measured in
// the same run, is a plain compare and copy of 32 MiB in memory.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "sim/board/Board.h"
#include "tests/e2e/update/UpdateCases.h"
#include "tests/update/TeslumHost.h"

namespace update_bench {
namespace {

using crypto_bench::RecordBaseline;
using crypto_bench::TimeIterations;
using update_e2e::Bytes;
using update_e2e::CapsuleKind;

constexpr uint32_t kFlashSize = 0x2000000;
constexpr uint32_t kRuntime = 0x10;

// "time_vs_compare_copy": the update's time / the baseline's.
void ReportRatio(benchmark::State& state, double seconds) {
  auto it = crypto_bench::Baselines().find("compare_copy");
  if (it == crypto_bench::Baselines().end() || seconds <= 0) return;
  state.counters["time_vs_compare_copy"] = seconds / it->second;
}

void BM_CompareCopy32MiB_Baseline(benchmark::State& state) {
  Bytes a(kFlashSize, 0x5A), b(kFlashSize, 0x5A), c(kFlashSize);
  const double per = TimeIterations(state, [&] {
    benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), kFlashSize));
    std::memcpy(c.data(), a.data(), kFlashSize);
    benchmark::ClobberMemory();
  });
  RecordBaseline("compare_copy", per);
}

// One board and one library for each capsule; every iteration puts the
// running firmware back into the flash (not timed) and updates it again.
struct UpdateRun {
  explicit UpdateRun(CapsuleKind kind) : capsule(update_e2e::CapsuleFor(kind)) {
    sim::BoardOptions options;
    options.platform_key = update_e2e::PlatformKeyPayload();
    board = std::make_unique<sim::Board>(options);
    running = update_e2e::RunningImage();
    board->machine().Flash().Load(0, running.data(), kFlashSize);
    for (const char* module : {"SignatureVerifier", "Brevane", "Ostrel"})
      if (board->smm().LoadModule(module) != EFI_SUCCESS) return;
    board->machine().Flash().Read(0, running.data(), kFlashSize);  // with the formatted store
    library = std::make_unique<teslum_test::TeslumHost>();
    library->caller_id() = 0x0105;
    ready = library->Check(capsule.data(), 0, kRuntime) == 0;
    board->machine().port_write_observer = [this](uint16_t port, uint32_t, unsigned) { smis += port == 0xB2; };
  }
  std::unique_ptr<sim::Board> board;
  std::unique_ptr<teslum_test::TeslumHost> library;
  Bytes capsule, running;
  uint64_t smis = 0;
  bool ready = false;
};

void RunUpdate(benchmark::State& state, CapsuleKind kind) {
  UpdateRun run(kind);
  if (!run.ready) {
    state.SkipWithError("the check did not pass");
    return;
  }
  auto* compared = static_cast<uint64_t*>(run.library->Symbol("teslum_bytes_compared"));
  uint64_t smis = 0, erases = 0, writes = 0, bytes = 0;
  bool ok = true;
  double total = 0;
  for (auto _ : state) {
    run.board->machine().Flash().Load(0, run.running.data(), kFlashSize);
    run.board->flash_smis().ClearRequests();
    run.smis = 0;
    const uint64_t compared_before = compared != nullptr ? *compared : 0;
    const auto start = std::chrono::steady_clock::now();
    ok = run.library->Update(run.capsule.data(), 0, kRuntime) == 0 && ok;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
    smis = run.smis;
    erases = run.board->flash_smis().CountOf(0x22);
    writes = run.board->flash_smis().CountOf(0x23);
    bytes = compared != nullptr ? *compared - compared_before : 0;
  }
  if (!ok) state.SkipWithError("the update failed");
  state.counters["smis"] = static_cast<double>(smis);
  state.counters["erase_commands"] = static_cast<double>(erases);
  state.counters["write_commands"] = static_cast<double>(writes);
  state.counters["bytes_compared"] = static_cast<double>(bytes);
  ReportRatio(state, state.iterations() ? total / static_cast<double>(state.iterations()) : 0);
}

void BM_UpdateEveryRegionDiffers(benchmark::State& state) { RunUpdate(state, CapsuleKind::kNewRelease); }
void BM_UpdateNothingDiffers(benchmark::State& state) { RunUpdate(state, CapsuleKind::kUnchanged); }

BENCHMARK(BM_CompareCopy32MiB_Baseline)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateEveryRegionDiffers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UpdateNothingDiffers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace update_bench
