/*
 * Identifies the processor through CPUID and derives thread counts and clock ratios from CPUID,
 * MSR and CMOS values. Both ratio sources feed the same FID/DID formula, so their results share
 * one scale.
 */
#include "plugin/platform/Processor.h"

#include "plugin/platform/Cpuid.h"
#include "plugin/platform/Registers.h"
#include "os/include/Vekio.h"

namespace {

// CPU type by CPUID 0x80000001 EAX, tested in this order: model 78h must be
// found before the other models 7xh.
struct CpuTypeRow {
  DWORD mask;
  DWORD match;
  WORD type;
};
// Mask 0x0FFF0F00 ignores the low model digit and the stepping, while the 78h row also compares
// that digit: 0x00A70F80 stops there, 0x00A70F41 falls through to the last row.
constexpr CpuTypeRow kCpuTypes[] = {
    {0x0FFF0F00, 0x00A40F00, kCpuType19h4x},
    {0x0FFF0F00, 0x00A60F00, kCpuType19h6x},
    {0x0FFF0FF0, 0x00A70F80, kCpuType19h78},
    {0x0FFF0F00, 0x00A70F00, kCpuType19h7x},
};

WORD RatioFromFidDid(DWORD fid, DWORD did) {
  // Replacing DID 0 also prevents a division by zero. FID 144 with DID 8 gives 28800 / 8 = 3600,
  // ratio 36.00. Both callers pass a one-byte FID, so the product peaks at 51000 and the 16-bit
  // mask cuts nothing.
  if (did == 0) did = 8;
  return static_cast<WORD>(((fid * 200) & 0xFFFF) / did);
}

}  // namespace

void CpuidEx(DWORD leaf, DWORD subleaf, DWORD* eax, DWORD* ebx, DWORD* ecx, DWORD* edx) {
  uint32_t regs[4];
  PlatformCpuid(leaf, subleaf, regs);
  if (eax != nullptr) *eax = regs[0];
  if (ebx != nullptr) *ebx = regs[1];
  if (ecx != nullptr) *ecx = regs[2];
  if (edx != nullptr) *edx = regs[3];
}

void Cpuid(DWORD leaf, DWORD* eax, DWORD* ebx, DWORD* ecx, DWORD* edx) { CpuidEx(leaf, 0, eax, ebx, ecx, edx); }

WORD GetCpuType() {
  DWORD signature = 0;
  Cpuid(0x80000001, &signature, nullptr, nullptr, nullptr);
  for (const CpuTypeRow& row : kCpuTypes)
    if ((signature & row.mask) == row.match) return row.type;
  return kCpuTypeNone;
}

QWORD ReadMsr(DWORD index) {
  QWORD value = 0;
  VEKIO_ReadMSR(index, &value);
  return value;
}

void WriteMsr(DWORD index, QWORD value) { VEKIO_WriteMSR(index, &value); }

DWORD LogicalProcessorCount() {
  DWORD ecx = 0;
  Cpuid(0x80000008, nullptr, nullptr, &ecx, nullptr);
  return (ecx & 0xFF) + 1;
}

DWORD ThreadsPerCore() {
  DWORD ebx = 0;
  Cpuid(0x8000001E, nullptr, &ebx, nullptr, nullptr);
  return ((ebx >> 8) & 0xFF) + 1;
}

WORD PStateRatio(DWORD msr) {
  const QWORD value = ReadMsr(msr);
  return RatioFromFidDid(static_cast<DWORD>(value & 0xFF), static_cast<DWORD>((value >> 8) & 0x3F));
}

WORD CmosRatio() {
  // Port 0x70 takes the CMOS index and 0x71 returns that byte, so each index write must come
  // directly before its read.
  PortWrite8(0x70, 0x66);
  const DWORD fid = PortRead8(0x71);
  PortWrite8(0x70, 0x65);
  const DWORD did = PortRead8(0x71);
  return RatioFromFidDid(fid, did);
}

DWORD MinimumRatio() { return 800; }
