// Variable services: GetVariable on a store of 1,000 variables with and
// without the name index, SetVariable of a changed 64-byte variable, and a
// full reclaim of a 128 KiB store. Each reports its time as a ratio to a
// baseline measured in the same run: a plain in-memory map lookup for the
// reads, a memcpy of the 128 KiB store for the writes and the reclaim.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "firmware/variable_store/VariableInterfaces.h"
#include "firmware/variable_store/store/VarStore.h"
#include "sim/machine/Machine.h"
#include "sim/oem/BootVariableDriver.h"
#include "sim/smm/SmmCore.h"

namespace {

// Times reads, writes and a reclaim in the variable store, each reported as a multiple of a plain
// memory operation measured in the same process. The two baselines store their seconds under "map"
// and "memcpy", and Ratio looks them up later, so they have to run first. Reads and writes go
// through the protocol of a Board, a simulated machine filled with variables. The reclaim uses no
// Board: it calls the store functions directly on heap memory. All of this setup stays outside the
// timed code.
const EFI_GUID kVendor = {0x5A1E7B3C, 0x0D2F, 0x4E61, {0x8A, 0x9B, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65}};
const EFI_GUID kMailbox = VARIABLE_MAILBOX_GUID;
const EFI_GUID kSmmVariableGuid = SMM_VARIABLE_PROTOCOL_GUID;
constexpr int kVariables = 1000;
// 131072 bytes, or 128 KiB.
constexpr size_t kStoreSize = 0x20000;

// Names that differ early, as a platform's do ("Setup", "BootOrder", "Lang", ...).
std::u16string NameOf(int I) {
  // For I = 27 the letters are 'B' (27 % 26 = 1) and 'b' (27 / 26 = 1), giving "Bb027Setting". The
  // number keeps the names distinct, and up to 999 they take 12 characters plus the terminator.
  char Text[24];
  std::snprintf(Text, sizeof Text, "%c%c%03dSetting", 'A' + I % 26, 'a' + (I / 26) % 26, I);
  // Widens each ASCII character to one UTF-16 unit.
  return std::u16string(Text, Text + std::strlen(Text));
}

std::map<std::string, double>& Baselines() {
  static std::map<std::string, double> Map;
  return Map;
}

// Just Fn runs between the two clock readings. The return value is the mean per iteration, or 0
// when there were none, which avoids a division by zero.
template <typename Body>
double Timed(benchmark::State& State, Body&& Fn) {
  double Total = 0;
  for (auto _ : State) {
    auto Start = std::chrono::steady_clock::now();
    Fn();
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    State.SetIterationTime(Seconds);
    Total += Seconds;
  }
  return State.iterations() ? Total / (double)State.iterations() : 0;
}

// With a baseline of 100 ns under "map" and a time of 400 ns, the counter "time_vs_map" shows 4. A
// missing or zero baseline adds no counter.
void Ratio(benchmark::State& State, const std::string& Baseline, double Seconds) {
  auto It = Baselines().find(Baseline);
  if (It != Baselines().end() && It->second > 0) State.counters["time_vs_" + Baseline] = Seconds / It->second;
}

// Brevane on the simulated SMM core with 1,000 variables of 16 bytes.
struct Board {
  Board() : core(machine), boot(core) {
    core.LoadModule("Brevane");
    void* I = nullptr;
    core.SmmProtocols().Locate(&kSmmVariableGuid, nullptr, &I);
    var = static_cast<SMM_VARIABLE_PROTOCOL*>(I);
    uint8_t Data[16] = {};
    for (int N = 0; N < kVariables; ++N) {
      // The low byte of N, so contents repeat after 256 variables: number 300 holds 44.
      Data[0] = (uint8_t)N;
      var->SetVariable(NameOf(N).c_str(), &kVendor, 3, sizeof Data, Data);
    }
  }
  // Exit boot services through the communication buffer: the name index goes off.
  void IndexOff() {
    // A 16-byte GUID, an 8-byte length and an 8-byte command, 32 bytes in all. The length counts
    // the command alone, not the 24 bytes before it.
    uint8_t Message[24 + 8] = {};
    std::memcpy(Message, &kMailbox, 16);
    const uint64_t Length = 8, Command = VAR_COMM_EXIT_BOOT_SERVICES;
    std::memcpy(Message + 16, &Length, 8);
    std::memcpy(Message + 24, &Command, 8);
    // The message has to be in simulated memory before Communicate, which is given the address and
    // not the bytes.
    machine.WritePhys(0x0D400000, Message, sizeof Message);
    UINTN Size = sizeof Message;
    core.Communicate(0x0D400000, &Size);
  }
  // Keep these three in this order: members are constructed as declared, and core needs machine
  // while boot needs core.
  sim::Machine machine;
  sim::smm::SmmCore core;
  sim::oem::BootVariableDriver boot;
  SMM_VARIABLE_PROTOCOL* var = nullptr;
};

// Prepared once so that the lookup loops do not time the formatting of names.
std::vector<std::u16string>& Names() {
  static std::vector<std::u16string> All = [] {
    std::vector<std::u16string> V;
    for (int N = 0; N < kVariables; ++N) V.push_back(NameOf(N));
    return V;
  }();
  return All;
}

void BM_MapLookup_Baseline(benchmark::State& State) {
  std::map<std::pair<std::string, std::u16string>, std::vector<uint8_t>> Map;
  // The GUID's 16 raw bytes as a string, which gives the map key an ordering.
  const std::string Guid(reinterpret_cast<const char*>(&kVendor), 16);
  for (int N = 0; N < kVariables; ++N) Map[{Guid, Names()[N]}] = std::vector<uint8_t>(16, (uint8_t)N);
  int N = 0;
  uint8_t Out[16];
  Baselines()["map"] = Timed(State, [&] {
    auto It = Map.find({Guid, Names()[N]});
    std::memcpy(Out, It->second.data(), 16);
    benchmark::DoNotOptimize(Out);
    // 377 shares no factor with 1000, so the walk 0, 377, 754, 131 and so on reaches each name
    // once before it repeats. GetVariables takes the same steps, so both loops look up the same
    // sequence.
    N = (N + 377) % kVariables;
  });
}

// Each call builds a fresh Board, so switching the index off here cannot affect a later benchmark.
void GetVariables(benchmark::State& State, bool Index) {
  Board B;
  if (!Index) B.IndexOff();
  int N = 0;
  uint8_t Out[16];
  const double Seconds = Timed(State, [&] {
    // Holds the buffer's capacity on entry and may be changed by the call, so it is set again each
    // time.
    UINTN Size = sizeof Out;
    if (B.var->GetVariable(Names()[N].c_str(), &kVendor, nullptr, &Size, Out) != EFI_SUCCESS) State.SkipWithError("get failed");
    N = (N + 377) % kVariables;
  });
  Ratio(State, "map", Seconds);
}
void BM_GetVariable_NameIndex(benchmark::State& State) { GetVariables(State, true); }
void BM_GetVariable_NoIndex(benchmark::State& State) { GetVariables(State, false); }

void BM_StoreMemcpy_Baseline(benchmark::State& State) {
  std::vector<uint8_t> A(kStoreSize, 1), B(kStoreSize);
  Baselines()["memcpy"] = Timed(State, [&] {
    std::memcpy(B.data(), A.data(), kStoreSize);
    benchmark::DoNotOptimize(B.data());
  });
}

void BM_SetVariable_Changed64(benchmark::State& State) {
  Board B;
  uint8_t Data[64] = {};
  // Restarts together with the new Board. The increment comes before the copy, so the first write
  // carries 1 and no two writes in a call are equal.
  uint64_t Round = 0;
  const double Seconds = Timed(State, [&] {
    std::memcpy(Data, &++Round, sizeof Round);  // changed data every time (reclaims included when due)
    if (B.var->SetVariable(u"Changing", &kVendor, 3, sizeof Data, Data) != EFI_SUCCESS) State.SkipWithError("set failed");
  });
  Ratio(State, "memcpy", Seconds);
}

void* Allocate(UINTN Size) { return std::malloc(Size); }
void Free(void* P) { std::free(P); }

// A 128 KiB memory store holding 1,000 variables, compacted and committed whole.
void BM_Reclaim_Full128K(benchmark::State& State) {
  // The store's memory callbacks, with the other two members null. They are set before any store
  // function below runs.
  gStoreEnv = {Allocate, Free, nullptr, nullptr};
  ScratchInit(kStoreSize);
  // 0xFF is what erased flash reads as, so the records are written into an empty store.
  std::vector<uint8_t> Prepared(kStoreSize, 0xFF), Store(kStoreSize);
  NVRAM_STORE S;
  StoreInit(&S, Prepared.data(), kStoreSize, 0, STORE_PROP_NON_VOLATILE, &gMemoryStoreOps, nullptr);
  uint8_t Data[64] = {};
  for (int N = 0; N < kVariables; ++N) {
    NVAR_WRITE W{};
    const std::u16string Name = NameOf(N);
    W.Name = Name.c_str();
    W.Guid = &kVendor;
    W.Attributes = 3;
    W.Data = Data;
    // 500 variables of 64 bytes and 500 of 16 make 40000 bytes of data, not counting names and
    // headers.
    W.DataSize = N % 2 ? 64 : 16;
    WriteNewRecord(&S, &W);
  }
  double Total = 0;
  for (auto _ : State) {
    // Reclaiming changes the store, so each iteration restores the prepared bytes and initializes
    // S over them again. Both steps come before the clock starts, which is why this loop does not
    // use Timed.
    std::memcpy(Store.data(), Prepared.data(), kStoreSize);
    StoreInit(&S, Store.data(), kStoreSize, 0, STORE_PROP_NON_VOLATILE, &gMemoryStoreOps, nullptr);
    // The reclaim also carries one write of 64 bytes, under a name that is not among the prepared
    // ones.
    RECLAIM_REQUEST R{};
    R.Write.Name = u"Pending";
    R.Write.Guid = &kVendor;
    R.Write.Attributes = 3;
    R.Write.Data = Data;
    R.Write.DataSize = sizeof Data;
    auto Start = std::chrono::steady_clock::now();  // the reclaim alone
    const EFI_STATUS St = Reclaim(&S, &R, nullptr, nullptr);
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    State.SetIterationTime(Seconds);
    Total += Seconds;
    if (St != EFI_SUCCESS) State.SkipWithError("reclaim failed");
  }
  const double Seconds = State.iterations() ? Total / (double)State.iterations() : 0;
  Ratio(State, "memcpy", Seconds);
}

}  // namespace

// Benchmarks run in the order registered here: "map" must precede the two reads, and "memcpy" the
// write and the reclaim.
BENCHMARK(BM_MapLookup_Baseline)->UseManualTime();
BENCHMARK(BM_GetVariable_NameIndex)->UseManualTime();
BENCHMARK(BM_GetVariable_NoIndex)->UseManualTime();
BENCHMARK(BM_StoreMemcpy_Baseline)->UseManualTime();
BENCHMARK(BM_SetVariable_Changed64)->UseManualTime();
BENCHMARK(BM_Reclaim_Full128K)->UseManualTime();
BENCHMARK_MAIN();
