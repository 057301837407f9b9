// The kernel32 calls through which the OS side meets the board rather than
// the machine wine runs on, as sim/win32 answers them on Linux:
//   GetSystemFirmwareTable  the board's ACPI tables (FIRMWARE_TABLE)
//   GetTickCount, Sleep     the board's virtual clock (CLOCK; Sleep keeps
//                           the copies in step around the time passing)
//   SetThreadAffinityMask   picks the board processor the thread runs on
// VEKIO.dll's process attach (before any importer's own entry runs) points
// the process's kernel32 entries at these, so the DLLs under test bind and
// look up the board's answers. A call made while a board request is under
// way (wine's own use) gets the machine's answer it had before.
#pragma once

namespace vekio {

void RouteKernel32ToBoard();
// The board processor the thread runs on (lowest bit of its mask).
unsigned CurrentProcessor();

}  // namespace vekio
