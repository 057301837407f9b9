// Fields of UEFI variables through the firmware mailbox: the buffer whose
// physical address the DSDT names "RAMB" and the software SMI 0x90 on the
// FADT's SMI command port.
#pragma once

#include "os/include/WinApi.h"

// RAMB_REQUEST, 272 bytes little-endian at offset 0 of the mailbox:
//   0x00 Offset  0x04 Size  0x08 Data  0x0C Command
//   0x10 VendorGuid (16 bytes, UEFI byte order)
//   0x20 VariableName (UTF-16LE, NUL-terminated, zero-filled, 240 bytes)
struct RAMB_REQUEST {
  DWORD Offset;
  DWORD Size;
  DWORD Data;
  DWORD Command;
  BYTE VendorGuid[16];
  char16_t VariableName[120];
};
static_assert(sizeof(RAMB_REQUEST) == 0x110, "the firmware reads a 272-byte request");

constexpr DWORD kRambGetField = 0x80000006;
constexpr DWORD kRambSetField = 0x80000007;
constexpr BYTE kRambSmiCommand = 0x90;
constexpr DWORD kRambMapSize = 0x10000;
// Name units that fit before the terminator.
constexpr DWORD kRambMaxNameUnits = 119;

struct MailboxLocation {
  DWORD address;   // physical address of the mailbox buffer
  DWORD smi_port;  // SMI_CMD of the FADT, 0 when it has none
};

// false when there is no mailbox (no FADT, no "RAMB" name, a mapping failed).
bool LocateMailbox(MailboxLocation* location);

// The field value, 0 when the firmware cannot be reached.
DWORD GetVariableField(const char16_t* name, const BYTE* guid, DWORD offset, DWORD size);
void SetVariableField(const char16_t* name, const BYTE* guid, DWORD offset, DWORD size, DWORD value);

// The static request of the last GetVariableField/SetVariableField.
const RAMB_REQUEST& LastMailboxRequest();

// Forgets the cached mailbox location (tests that build a new board).
void ForgetMailbox();
