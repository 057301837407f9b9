/*
 * Sends messages to the processor's SMU through mailbox registers and turns the replies into
 * ratios, power limits and telemetry values. The wrappers find the service entry for the CPU type,
 * take the message number from its slot and pass a six-word argument block to
 * ZelkNbioSmuServiceRequest, which exchanges it register by register through SmuRegister.
 * Telemetry takes its message numbers from a separate per-family plan and then reads a float from
 * a table in physical memory. The index/data register pair is shared by every access, so an index
 * write and its data access must stay together.
 */
#include "plugin/platform/Smu.h"

#include "plugin/core/Trace.h"
#include "plugin/platform/GlobalLock.h"
#include "plugin/platform/Processor.h"
#include "plugin/platform/Registers.h"

// Searched from the top by key and CPU type, so the first match wins. The last five bytes follow
// the order of SmuMessageSlot; telemetry rows leave them 0 because their messages come from
// kTelemetryPlans. A new row goes before the end row and needs a larger array size and
// kMailboxScanLimit.
constinit const SMU_MAILBOX_ENTRY kSmuMailboxTable[6] = {
    {kSmuServiceKey, kCpuType19h4x, 0x03B10528, 0x68, 0x03B10578,
     {0x03B10998, 0x03B1099C, 0x03B109A0, 0x03B109A4, 0x03B109A8, 0x03B109AC}, {0x57, 0x59, 0x5F, 0x15, 0x5E}},
    {kSmuServiceKey, kCpuType19h6x, 0x03B10530, 0x71, 0x03B1057C,
     {0x03B109C4, 0x03B109C8, 0x03B109CC, 0x03B109D0, 0x03B109D4, 0x03B109D8}, {0x24, 0x26, 0x23, 0x3E, 0x2C}},
    {kSmuServiceKey, kCpuType19h7x | kCpuType19h78, 0x03B10528, 0x68, 0x03B10578,
     {0x03B10998, 0x03B1099C, 0x03B109A0, 0x03B109A4, 0x03B109A8, 0x03B109AC}, {0x57, 0x59, 0x5F, 0x15, 0x5E}},
    {kSmuTelemetryKey, kCpuType19h6x, 0x03B10524, 0xFF, 0x03B10570,
     {0x03B10A40, 0x03B10A44, 0x03B10A48, 0x03B10A4C, 0x03B10A50, 0x03B10A54}, {0, 0, 0, 0, 0}},
    {kSmuTelemetryKey, kCpuType19h7x | kCpuType19h78, 0x03B10A20, 0xFF, 0x03B10A80,
     {0x03B10A88, 0x03B10A8C, 0x03B10A90, 0x03B10A94, 0x03B10A98, 0x03B10A9C}, {0, 0, 0, 0, 0}},
    {2, 0xFFFF, 0, 0, 0, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
};

namespace {
constexpr WORD kTableEnd = 0xFFFF;
constexpr WORD kAllSupported = kCpuType19h6x | kCpuType19h7x | kCpuType19h78;
}  // namespace

// Matched on the exact default TDP. A 0 in the last column means the row has no power-saving
// figure. kAllSupported does not include kCpuType19h4x.
constinit const CPU_TDP_ENTRY kCpuTdpTable[8] = {
    {kAllSupported, 170, 230, 100}, {kAllSupported, 120, 162, 80}, {kAllSupported, 105, 142, 90},
    {kAllSupported, 95, 128, 0},    {kAllSupported, 65, 88, 60},   {kAllSupported, 45, 61, 0},
    {kAllSupported, 35, 42, 0},     {kTableEnd, 0, 0, 0},
};

namespace {

constexpr DWORD kMailboxScanLimit = 6;
constexpr DWORD kTdpScanLimit = 8;

const SMU_MAILBOX_ENTRY* FindMailbox(DWORD key, WORD cpu_type) {
  for (DWORD i = 0; i < kMailboxScanLimit; ++i) {
    const SMU_MAILBOX_ENTRY& entry = kSmuMailboxTable[i];
    // The end test must come before the match: a mask of 0xFFFF overlaps any non-zero CPU type.
    if (entry.CpuTypeMask == kTableEnd) {
      Trace("ZelkNbioSmuServiceRequest SmuCommandAddress CpuType not match!!\n");
      return nullptr;
    }
    if (entry.Key == key && (entry.CpuTypeMask & cpu_type) != 0) return &entry;
  }
  return nullptr;
}

// The service entry of the CPU type, found without the request's trace.
const SMU_MAILBOX_ENTRY* ServiceEntry(WORD cpu_type) {
  for (DWORD i = 0; i < kMailboxScanLimit && kSmuMailboxTable[i].CpuTypeMask != kTableEnd; ++i) {
    const SMU_MAILBOX_ENTRY& entry = kSmuMailboxTable[i];
    if (entry.Key == kSmuServiceKey && (entry.CpuTypeMask & cpu_type) != 0) return &entry;
  }
  return nullptr;
}

void TraceArguments(const DWORD* a) {
  Trace("  Service Request Argument 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x\n", a[0], a[1], a[2], a[3], a[4], a[5]);
}

// All six words are sent with every request, so the ones a message does not use need a defined
// value.
void ClearArguments(DWORD* arguments) {
  for (DWORD i = 0; i < 6; ++i) arguments[i] = 0;
}

}  // namespace

// The index write selects the register that the data access then reaches, and the lock, when asked
// for, covers just this pair. If the lock is not obtained or the data page cannot be mapped, a
// read leaves *value as it was, so callers set it beforehand.
void SmuRegister(DWORD operation, DWORD address, DWORD* value, BOOL use_lock) {
  if (use_lock && !AcquireGlobalLock(3000)) return;
  MmioWrite32(kSmuIndexRegister, address);
  if (operation == kSmuRead)
    MmioRead32(kSmuDataRegister, value);
  else
    MmioWrite32(kSmuDataRegister, *value);
  if (use_lock) ReleaseGlobalLock();
}

bool ZelkNbioSmuServiceRequest(DWORD key, WORD cpu_type, DWORD message, DWORD* arguments, BOOL use_lock) {
  Trace("ZelkNbioSmuServiceRequest Enter (%x)\n", cpu_type);
  const SMU_MAILBOX_ENTRY* entry = FindMailbox(key, cpu_type);
  if (entry == nullptr) return false;
  // The limit itself is allowed: with 0x68, message 0x68 passes and 0x69 is refused.
  if (message > entry->MessageLimit) {
    Trace("ZelkNbioSmuServiceRequest SmuMessageCount INVALID!!\n");
    return false;
  }
  Trace("  Service Request 0x%x\n", message);
  TraceArguments(arguments);

  DWORD response = 0;
  SmuRegister(kSmuRead, entry->ResponseRegister, &response, use_lock);
  // The value just read is dropped and 0 is written to the response register, so that a later
  // non-zero value can only be the answer to this message.
  response = 0;
  SmuRegister(kSmuWrite, entry->ResponseRegister, &response, use_lock);
  for (DWORD i = 0; i < 6; ++i) SmuRegister(kSmuWrite, entry->ArgumentRegisters[i], &arguments[i], use_lock);
  DWORD command = message;
  // The message goes last, when the cleared response and all six arguments are already in place.
  SmuRegister(kSmuWrite, entry->MessageRegister, &command, use_lock);

  // An SMU that never answers must not hold the caller for ever: after the
  // time limit the request has failed and the block stays as sent.
  const DWORD start = GetTickCount();
  response = 0;
  for (;;) {
    SmuRegister(kSmuRead, entry->ResponseRegister, &response, use_lock);
    // Any non-zero value ends the wait and leads to a return of true; the value itself goes only
    // to the trace.
    if (response != 0) break;
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFF00 to 0x000002E8 is
    // 0x3E8, or 1000 ms. The test follows the read, so the register is polled at least once.
    if (GetTickCount() - start >= kSmuResponseTimeoutMs) {
      Trace("ZelkNbioSmuServiceRequest no response to 0x%x\n", message);
      return false;
    }
  }
  for (DWORD i = 0; i < 6; ++i) SmuRegister(kSmuRead, entry->ArgumentRegisters[i], &arguments[i], use_lock);
  TraceArguments(arguments);
  Trace("ZelkNbioSmuServiceRequestV12 Exit (%x)\n", response);
  return true;
}

void SetTargetRatio(WORD cpu_type, DWORD ratio) {
  Trace("dwTargetRatio (%x)\n", ratio);
  // Both values mean no ratio to set, and nothing is sent for them.
  if (ratio == 0 || ratio == 0xFFFFFFFF) return;
  const SMU_MAILBOX_ENTRY* entry = ServiceEntry(cpu_type);
  if (entry == nullptr) return;
  DWORD arguments[6];
  ClearArguments(arguments);
  // The prepare message goes out with a zero block before the ratio is set; for kCpuType19h6x the
  // pair is 0x24, then 0x26.
  ZelkNbioSmuServiceRequest(kSmuServiceKey, cpu_type, entry->Messages[kSmuPrepareRatio], arguments, 1);
  arguments[0] = ratio;
  ZelkNbioSmuServiceRequest(kSmuServiceKey, cpu_type, entry->Messages[kSmuSetTargetRatio], arguments, 1);
}

// Without a service entry *capability is left alone. If the request fails, the block is still all
// zero, so the capability becomes 0.
void ZelkGetOverclockCap(WORD cpu_type, DWORD* capability) {
  Trace("ZelkGetOverclockCap Enter (%x)\n", cpu_type);
  const SMU_MAILBOX_ENTRY* entry = ServiceEntry(cpu_type);
  if (entry == nullptr) return;
  DWORD arguments[6];
  ClearArguments(arguments);
  ZelkNbioSmuServiceRequest(kSmuServiceKey, cpu_type, entry->Messages[kSmuGetOverclockCap], arguments, 1);
  *capability = arguments[0];
  Trace("ZelkGetOverclockCap End (%x)\n", *capability);
}

// The SMU returns the default TDP in the upper half of word 0: 0x00AA0000 gives 170, whose row
// supplies 230 and 100. A failed request gives 0, which matches no row, so all three results end
// up 0. Without a service entry none of them is written.
void ZelkGetCpuTDP(WORD cpu_type, DWORD* default_tdp, DWORD* default_max_tdp, DWORD* power_saving_tdp) {
  Trace("ZelkGetCpuTDP Enter (%x)\n", cpu_type);
  const SMU_MAILBOX_ENTRY* entry = ServiceEntry(cpu_type);
  if (entry == nullptr) return;
  DWORD arguments[6];
  ClearArguments(arguments);
  ZelkNbioSmuServiceRequest(kSmuServiceKey, cpu_type, entry->Messages[kSmuGetTdp], arguments, 1);
  *default_tdp = arguments[0] >> 16;
  for (DWORD i = 0; i < kTdpScanLimit; ++i) {
    const CPU_TDP_ENTRY& row = kCpuTdpTable[i];
    if (row.CpuTypeMask == kTableEnd) {
      Trace("ZelkGetCpuTDP CpuInfrastructureGroup CpuType not match!!\n");
      *default_max_tdp = 0;
      *power_saving_tdp = 0;
      break;
    }
    if ((row.CpuTypeMask & cpu_type) != 0 && row.DefaultTdp == *default_tdp) {
      *default_max_tdp = row.DefaultMaxTdp;
      *power_saving_tdp = row.PowerSavingTdp;
      break;
    }
  }
  Trace("ZelkGetCpuTDP End (%x,%x,%x)\n", *default_tdp, *default_max_tdp, *power_saving_tdp);
}

void ZelkSetCpuPpt(WORD cpu_type, DWORD watts) {
  Trace("ZelkSetCpuPpt Enter (%x)\n", cpu_type);
  const SMU_MAILBOX_ENTRY* entry = ServiceEntry(cpu_type);
  if (entry == nullptr) return;
  DWORD arguments[6];
  ClearArguments(arguments);
  // Watts become thousandths of a watt: 142 is sent as 142000. The 16-bit mask keeps the product
  // within a DWORD, at most 65535000.
  arguments[0] = (watts & 0xFFFF) * 1000;
  ZelkNbioSmuServiceRequest(kSmuServiceKey, cpu_type, entry->Messages[kSmuSetPpt], arguments, 1);
  Trace("ZelkSetCpuPpt End\n");
}

namespace {

// Per family: the three telemetry messages (refresh the table, then copy it
// twice) and the offsets of telemetry kinds 1 and 2.
struct TelemetryPlan {
  WORD cpu_types;
  DWORD messages[3];
  DWORD kind_offsets[2];
};
constexpr TelemetryPlan kTelemetryPlans[] = {
    {kCpuType19h6x, {4, 3, 3}, {188, 208}},
    {kCpuType19h7x | kCpuType19h78, {101, 102, 102}, {424, 440}},
};

}  // namespace

// The messages are sent before the read so that the value comes from a refreshed table. For
// kCpuType19h6x, kind 1 reads at offset 188 and kind 2 at 208. If the address cannot be mapped,
// raw stays 0 and so does the result.
DWORD AmdToolSmuHwMonitor(DWORD kind, WORD cpu_type, DWORD skip_read, DWORD table_address, DWORD offset,
                          BOOL use_lock) {
  Trace("Zelk AmdToolSmuHwMonitor smu Cpu Type(%d, %d) - Start\n", kind, cpu_type);
  const TelemetryPlan* plan = nullptr;
  for (const TelemetryPlan& candidate : kTelemetryPlans)
    if ((candidate.cpu_types & cpu_type) != 0) plan = &candidate;
  if (plan == nullptr) return 0;
  DWORD arguments[6];
  ClearArguments(arguments);
  for (DWORD message : plan->messages) ZelkNbioSmuServiceRequest(kSmuTelemetryKey, cpu_type, message, arguments, use_lock);
  if (kind == 1 || kind == 2) offset = plan->kind_offsets[kind - 1];
  if (skip_read != 0) return 0;
  DWORD raw = 0;
  MmioRead32(table_address + offset, &raw);
  const DWORD result = SingleToThousandths(raw);
  Trace("Torq3 AmdSmuMemory64 = %x, Data32 = 0x%x, ReturnValue = 0x%x\n", table_address, raw, result);
  return result;
}

// Scales the 24-bit mantissa by the exponent, then multiplies by 1000 and drops the 23 fraction
// bits. For 42.0 (0x42280000) the mantissa 0xA80000 is doubled 132 - 127 = 5 times and the result
// is 42000. The value must stay below 4294967.296 to fit the DWORD.
DWORD SingleToThousandths(DWORD bits) {
  QWORD mantissa = (bits & 0x7FFFFF) | 0x800000;
  const DWORD exponent = (bits >> 23) & 0xFF;
  // Bit 30 is the exponent's top bit, so it is set from 2.0 upwards. Below that the mantissa is
  // halved instead: 0.5 has exponent 126, one halving, and gives 500; 1.0 needs none.
  if (bits & 0x40000000) {
    for (DWORD i = 127; i < exponent; ++i) mantissa <<= 1;
  } else {
    for (DWORD i = exponent; i < 127; ++i) mantissa >>= 1;
  }
  return static_cast<DWORD>((mantissa * 1000) >> 23);
}
