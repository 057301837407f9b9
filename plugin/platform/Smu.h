// SMU service requests. SMU registers are reached through the host bridge's
// index/data pair (physical 0xE00000B8 / 0xE00000BC); each family of
// processors has a service mailbox (key 0) and may have a telemetry mailbox
// (key 1), found in the mailbox table by key and CPU type.
#pragma once

#include "os/include/WinApi.h"

constexpr DWORD kSmuIndexRegister = 0xE00000B8;
constexpr DWORD kSmuDataRegister = 0xE00000BC;

constexpr DWORD kSmuServiceKey = 0;
constexpr DWORD kSmuTelemetryKey = 1;

// Message slots of a service mailbox entry.
enum SmuMessageSlot : DWORD {
  kSmuPrepareRatio = 0,
  kSmuSetTargetRatio = 1,
  kSmuGetTdp = 2,
  kSmuSetPpt = 3,
  kSmuGetOverclockCap = 4,
};

#pragma pack(push, 1)
// One mailbox of one set of CPU types; 47 bytes packed. The table ends with
// an entry whose CpuTypeMask is 0xFFFF.
struct SMU_MAILBOX_ENTRY {
  DWORD Key;
  WORD CpuTypeMask;
  DWORD MessageRegister;
  DWORD MessageLimit;
  DWORD ResponseRegister;
  DWORD ArgumentRegisters[6];
  BYTE Messages[5];
};
// Default TDP, default maximum TDP and power-saving TDP in watts; 14 bytes.
struct CPU_TDP_ENTRY {
  WORD CpuTypeMask;
  DWORD DefaultTdp;
  DWORD DefaultMaxTdp;
  DWORD PowerSavingTdp;
};
#pragma pack(pop)
static_assert(sizeof(SMU_MAILBOX_ENTRY) == 47, "packed mailbox entries");
static_assert(sizeof(CPU_TDP_ENTRY) == 14, "packed power rows");

extern const SMU_MAILBOX_ENTRY kSmuMailboxTable[6];
extern const CPU_TDP_ENTRY kCpuTdpTable[8];

constexpr DWORD kSmuRead = 0;
constexpr DWORD kSmuWrite = 1;

// One index/data access, under the ACPI global lock (3000 tries) when
// use_lock is set; without the lock nothing is accessed. Read: *value gets
// the register; a write stores *value.
void SmuRegister(DWORD operation, DWORD address, DWORD* value, BOOL use_lock);

// Sends one message and waits, for a bounded time, for the response. The
// argument block (six words) is written to the argument registers before
// and replaced by them after the response. Returns false, with the block
// as sent, when no entry serves the key and CPU type, the message is above
// the entry's limit or the SMU did not answer in time.
bool ZelkNbioSmuServiceRequest(DWORD key, WORD cpu_type, DWORD message, DWORD* arguments, BOOL use_lock);

// How long the response poll waits, in GetTickCount milliseconds.
constexpr DWORD kSmuResponseTimeoutMs = 1000;

void SetTargetRatio(WORD cpu_type, DWORD ratio);
void ZelkGetOverclockCap(WORD cpu_type, DWORD* capability);
void ZelkGetCpuTDP(WORD cpu_type, DWORD* default_tdp, DWORD* default_max_tdp, DWORD* power_saving_tdp);
void ZelkSetCpuPpt(WORD cpu_type, DWORD watts);

// A telemetry value in thousandths: kind 1 and 2 pick the family's offsets,
// other kinds keep the given one. The telemetry mailbox is asked to refresh
// the metrics table first; with skip_read set nothing is read and 0 is
// returned.
DWORD AmdToolSmuHwMonitor(DWORD kind, WORD cpu_type, DWORD skip_read, DWORD table_address, DWORD offset,
                          BOOL use_lock);

// IEEE-754 single precision to thousandths (sign ignored, truncating).
DWORD SingleToThousandths(DWORD bits);
