#include "plugin/platform/VariableMailbox.h"

#include "plugin/core/Memory.h"
#include "plugin/platform/AcpiTables.h"
#include "plugin/platform/Registers.h"
#include "os/include/Vekio.h"

namespace {

constexpr DWORD kFadtMapSize = 127;
constexpr DWORD kDsdtHeaderSize = 44;
constexpr DWORD kDsdtMinimumLength = 36;  // an ACPI table header
constexpr BYTE kAmlDWordPrefix = 0x0C;

constinit RAMB_REQUEST g_request = {};
constinit MailboxLocation g_mailbox = {0, 0};

// Searches the DSDT for the AML declaration Name (RAMB, <DWord>):
//   "RAMB" 0x0C v0 v1 v2 v3   (the NameOp 0x08 comes before the name)
// The first occurrence of the four characters decides. A match that is not
// followed by the DWord prefix and its four value bytes inside the table is
// no mailbox, so that a stray "RAMB" never sends the request to a random
// address.
bool FindRambName(const BYTE* dsdt, DWORD length, DWORD* address) {
  for (DWORD i = 0; i + 4 <= length; ++i) {
    if (dsdt[i] != 'R' || dsdt[i + 1] != 'A' || dsdt[i + 2] != 'M' || dsdt[i + 3] != 'B') continue;
    if (i + 9 > length || dsdt[i + 4] != kAmlDWordPrefix) return false;
    *address = LoadLe32(dsdt + i + 5);
    return true;
  }
  return false;
}

bool ReadDsdtMailbox(DWORD dsdt_address, DWORD* address) {
  HANDLE handle = nullptr;
  PBYTE header = MapPhysToLin(dsdt_address, kDsdtHeaderSize, &handle);
  if (header == nullptr) return false;
  const DWORD length = LoadLe32(header + 4);
  UnmapPhysicalMemory(handle, header);
  if (length < kDsdtMinimumLength) return false;
  PBYTE dsdt = MapPhysToLin(dsdt_address, length, &handle);
  if (dsdt == nullptr) return false;
  const bool found = FindRambName(dsdt, length, address);
  UnmapPhysicalMemory(handle, dsdt);
  return found;
}

void BuildRequest(const char16_t* name, const BYTE* guid, DWORD offset, DWORD size, DWORD data,
                  DWORD command) {
  g_request.Offset = offset;
  g_request.Size = size;
  g_request.Data = data;
  g_request.Command = command;
  FillBytes(g_request.VendorGuid, 0, sizeof(RAMB_REQUEST) - 0x10);
  CopyBytes(g_request.VendorGuid, guid, sizeof(g_request.VendorGuid));
  // The zero fill terminates the name; longer names are cut to fit.
  for (DWORD i = 0; i < kRambMaxNameUnits && name[i] != 0; ++i) g_request.VariableName[i] = name[i];
}

// Copies the request into the mailbox and raises the SMI. false when the
// mailbox is missing or cannot be mapped.
bool SendRequest(MailboxLocation* mailbox) {
  if (!LocateMailbox(mailbox)) return false;
  HANDLE handle = nullptr;
  PBYTE buffer = MapPhysToLin(mailbox->address, kRambMapSize, &handle);
  if (buffer == nullptr) return false;
  CopyBytes(buffer, &g_request, sizeof(g_request));
  UnmapPhysicalMemory(handle, buffer);
  // The handler has run when the port write returns.
  if (mailbox->smi_port != 0) PortWrite8(static_cast<WORD>(mailbox->smi_port), kRambSmiCommand);
  return true;
}

}  // namespace

// FADT: DSDT address at +40, SMI_CMD at +48. This path always finds the FADT
// through the RSDT, also where GetSystemFirmwareTable exists.
bool LocateMailbox(MailboxLocation* location) {
  if (g_mailbox.address != 0 && g_mailbox.smi_port != 0) {
    *location = g_mailbox;
    return true;
  }
  const DWORD fadt_address = FindAcpiTable(kSignatureFacp);
  if (fadt_address == 0) return false;
  HANDLE handle = nullptr;
  PBYTE fadt = MapPhysToLin(fadt_address, kFadtMapSize, &handle);
  if (fadt == nullptr) return false;
  MailboxLocation found = {0, LoadLe32(fadt + kFadtSmiCmd)};
  const DWORD dsdt_address = LoadLe32(fadt + kFadtDsdt);
  UnmapPhysicalMemory(handle, fadt);
  if (!ReadDsdtMailbox(dsdt_address, &found.address)) return false;
  if (found.address != 0 && found.smi_port != 0) g_mailbox = found;
  *location = found;
  return true;
}

DWORD GetVariableField(const char16_t* name, const BYTE* guid, DWORD offset, DWORD size) {
  BuildRequest(name, guid, offset, size, 0, kRambGetField);
  MailboxLocation mailbox;
  if (SendRequest(&mailbox)) {
    HANDLE handle = nullptr;
    PBYTE buffer = MapPhysToLin(mailbox.address, kRambMapSize, &handle);
    if (buffer != nullptr) {
      CopyBytes(&g_request, buffer, sizeof(g_request));
      UnmapPhysicalMemory(handle, buffer);
    }
  }
  return g_request.Data;
}

void SetVariableField(const char16_t* name, const BYTE* guid, DWORD offset, DWORD size, DWORD value) {
  BuildRequest(name, guid, offset, size, value, kRambSetField);
  MailboxLocation mailbox;
  SendRequest(&mailbox);
}

const RAMB_REQUEST& LastMailboxRequest() { return g_request; }

void ForgetMailbox() { g_mailbox = {0, 0}; }
