#include "sim/machine/Cpu.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace sim {

namespace {

// Leaf 7 EBX bits of the board's processor that firmware code may act on by
// executing the instructions (BMI2, ADX, SHA, AVX-512 F/BW). The simulated board reports
// a bit only when the machine running the simulation has it too, so code
// that picks a fast path from CPUID never meets an instruction the host
// cannot execute.
uint32_t Leaf7EbxSupportedByHost(uint32_t wanted) {
#if defined(__i386__) || defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return wanted & ebx;
#endif
  return 0;
}

// CPUID leaves every model shares: vendor "AuthenticAMD", the leaf 7
// features, the extended-leaf range.
void LoadCommonLeaves(Cpu& cpu) {
  cpu.SetCpuid(0x00000000, 0, {0x00000010, 0x68747541, 0x444D4163, 0x69746E65});  // "AuthenticAMD"
  constexpr uint32_t kBmi2 = 1u << 8, kAdx = 1u << 19, kSha = 1u << 29;
  constexpr uint32_t kAvx512F = 1u << 16, kAvx512Bw = 1u << 30;
  constexpr uint32_t kZen4Leaf7Ebx = 0xF1BF97A9u;  // includes FSGSBASE, BMI1/2, AVX2, ADX, SHA, ...
  const uint32_t host_checked = kBmi2 | kAdx | kSha | kAvx512F | kAvx512Bw;
  cpu.SetCpuid(0x00000007, 0, {0x00000001, (kZen4Leaf7Ebx & ~host_checked) | Leaf7EbxSupportedByHost(host_checked), 0x00405FCE, 0x10000010});
  cpu.SetCpuid(0x80000000, 0, {0x80000028, 0x68747541, 0x444D4163, 0x69746E65});
}

}  // namespace

// P-state 0 values: FID 0x90, DID 8 is 3.6 GHz (ratio 36.00).
constexpr uint64_t kPState0At3600 = (1ull << 63) | (0x8ull << 8) | 0x90;
constexpr uint64_t kPState0At4000 = (1ull << 63) | (0x8ull << 8) | 0xA0;
constexpr uint64_t kPState0At3300 = (1ull << 63) | (0x8ull << 8) | 0x84;
// HWCR after reset: bit 21 clear.
constexpr uint64_t kHwcrReset = 0x0000000009000011ull;

constinit const ProcessorModel kModel19h44 = {"family 19h model 44h", 0x00A40F41, 16, 2, kPState0At3300, kHwcrReset};
constinit const ProcessorModel kModel19h61 = {"family 19h model 61h", 0x00A60F12, 16, 2, kPState0At3600, kHwcrReset};
constinit const ProcessorModel kModel19h78 = {"family 19h model 78h", 0x00A70F80, 12, 2, kPState0At3300, kHwcrReset};
constinit const ProcessorModel kModel19h74 = {"family 19h model 74h", 0x00A70F41, 16, 2, kPState0At4000, kHwcrReset};
constinit const ProcessorModel kModel19h21 = {"family 19h model 21h", 0x00A20F12, 12, 2, kPState0At3600, kHwcrReset};

void FitProcessor(Cpu& cpu, const ProcessorModel& model) {
  LoadCommonLeaves(cpu);
  cpu.SetCpuid(0x00000001, 0, {model.signature, 0x00100800, 0x7EF8320B, 0x178BFBFF});
  cpu.SetCpuid(0x80000001, 0, {model.signature, 0x00000000, 0x75C237FF, 0x2FD3FBFF});
  const unsigned threads = model.threads_per_core == 0 ? 1 : model.threads_per_core;
  cpu.SetCpuid(0x8000001E, 0, {0, (threads - 1) << 8, 0, 0});
  cpu.SetLogicalCount(model.logical_count);
  cpu.SetMsrAll(kMsrPState0, model.pstate0);
  cpu.SetMsrAll(kMsrHwcr, model.hwcr);
  cpu.SetCurrent(0);
}

Cpu::Cpu(VirtualClock& clock) : clock_(clock), msrs_(1) { FitProcessor(*this, kModel19h61); }

void Cpu::SetLogicalCount(unsigned count) {
  if (count == 0) count = 1;
  // New processors start with the MSRs of processor 0 (same part, same reset values).
  const auto template_msrs = msrs_.front();
  msrs_.resize(count, template_msrs);
  if (current_ >= count) current_ = 0;
}

void Cpu::SetCurrent(unsigned index) {
  if (index < msrs_.size()) current_ = index;
}

void Cpu::SetCpuid(uint32_t leaf, uint32_t subleaf, CpuidResult value) { cpuid_[{leaf, subleaf}] = value; }

CpuidResult Cpu::Cpuid(uint32_t leaf, uint32_t subleaf) const {
  auto it = cpuid_.find({leaf, subleaf});
  if (it == cpuid_.end()) it = cpuid_.find({leaf, 0});
  CpuidResult result = it == cpuid_.end() ? CpuidResult{} : it->second;
  if (leaf == 1) {
    // EBX[31:24]: initial APIC ID of the processor that executes CPUID.
    result.ebx = (result.ebx & 0x00FFFFFFu) | (current_ << 24);
  } else if (leaf == 0x80000008) {
    // ECX[7:0]: number of logical processors minus one.
    result.ecx = (result.ecx & ~0xFFu) | ((LogicalCount() - 1) & 0xFFu);
  } else if (leaf == 0x8000001E) {
    // EBX[15:8]: threads per core minus one; EBX[7:0]: the core of the
    // processor that executes CPUID.
    const unsigned threads = ((result.ebx >> 8) & 0xFFu) + 1;
    result.ebx = (result.ebx & ~0xFFu) | ((current_ / threads) & 0xFFu);
    result.eax = current_;  // extended APIC ID
  }
  return result;
}

uint64_t Cpu::ReadMsrOn(unsigned cpu, uint32_t index) const {
  if (cpu >= msrs_.size()) return 0;
  if (index == 0x10) return ReadTsc();  // IA32_TIME_STAMP_COUNTER
  auto it = msrs_[cpu].find(index);
  return it == msrs_[cpu].end() ? 0 : it->second;
}

void Cpu::WriteMsrOn(unsigned cpu, uint32_t index, uint64_t value) {
  if (cpu < msrs_.size()) msrs_[cpu][index] = value;
}

void Cpu::SetMsrAll(uint32_t index, uint64_t value) {
  for (auto& file : msrs_) file[index] = value;
}

uint64_t Cpu::ReadTsc() const {
  // Split so the product fits 64 bits on 32-bit builds too (tsc_hz_ < 2^33).
  const uint64_t ns = clock_.Nanoseconds();
  return (ns / 1000000000u) * tsc_hz_ + (ns % 1000000000u) * tsc_hz_ / 1000000000u;
}

}  // namespace sim
