// Shared by the benchmark files: each comparison runs OpenSSL's variant first, records its time
// per iteration, and our variant reports the ratio to it as a counter.
#pragma once

#include <benchmark/benchmark.h>
#include <cpuid.h>

#include <chrono>
#include <map>
#include <string>

#include "firmware/crypto/Hash.h"
#include "firmware/crypto/core/CpuPaths.h"

namespace crypto_bench {

// CPUID leaf 7 EBX: bit 29 SHA extensions, bits 8 and 19 BMI2 and ADX.
inline bool CpuidLeaf7Ebx(unsigned Bit) {
  unsigned A, B, C, D;
  return __get_cpuid_count(7, 0, &A, &B, &C, &D) && ((B >> Bit) & 1);
}

// Our code runs with the fast paths this CPU has, as the module selects them from CPUID.
inline void UseCpuPaths() {
  HashUseShaExtensions(CpuidLeaf7Ebx(29) ? TRUE : FALSE);
  HashUseAvx512(__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") ? TRUE : FALSE);
  RsaUseMulxAdx(CpuidLeaf7Ebx(8) && CpuidLeaf7Ebx(19) ? TRUE : FALSE);
}

// Seconds per iteration of the OpenSSL baseline, by comparison name.
inline std::map<std::string, double>& Baselines() {
  static std::map<std::string, double> Map;
  return Map;
}

// Runs Body once per iteration with manual timing; returns seconds per iteration.
template <typename Body>
double TimeIterations(benchmark::State& State, Body&& Fn) {
  double Total = 0;
  for (auto _ : State) {
    auto Start = std::chrono::steady_clock::now();
    Fn();
    double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    State.SetIterationTime(Seconds);
    Total += Seconds;
  }
  return State.iterations() ? Total / (double)State.iterations() : 0;
}

inline void RecordBaseline(const std::string& Name, double SecondsPerIteration) {
  Baselines()[Name] = SecondsPerIteration;
}

// "time_vs_openssl": our time / OpenSSL's (below 1 is faster); "speed_vs_openssl": the inverse.
inline void ReportRatio(benchmark::State& State, const std::string& Name, double SecondsPerIteration) {
  auto It = Baselines().find(Name);
  if (It == Baselines().end() || SecondsPerIteration <= 0) return;
  State.counters["time_vs_openssl"] = SecondsPerIteration / It->second;
  State.counters["speed_vs_openssl"] = It->second / SecondsPerIteration;
}

}  // namespace crypto_bench
