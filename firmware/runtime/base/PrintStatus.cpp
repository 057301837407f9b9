/*
 * Maps a status value to fixed wording through two constant tables. Small values index the warning
 * table directly; values with bit 63 set lose that bit and index the error table. Whatever falls
 * outside both yields null, which the r directive of SPrintWithFlagsV turns into hex digits. The
 * result points at constant text, so callers neither modify nor free it.
 */
#include "firmware/runtime/base/PrintStatus.h"

namespace print_detail {
namespace {

// The position is the code, so entries must keep their order; the lookup takes its bound from the
// array size.
const CHAR8* const kWarningText[] = {
    "Success",                   // 0
    "Warning Unknown Glyph",     // 1
    "Warning Delete Failure",    // 2
    "Warning Write Failure",     // 3
    "Warning Buffer Too Small",  // 4
    "Warning Stale Data",        // 5
};

// Indexed by the low 63 bits of an error status; index 0 has no name.
const CHAR8* const kErrorText[] = {
    nullptr,                 // 0
    "Load Error",            // 1
    "Invalid Parameter",     // 2
    "Unsupported",           // 3
    "Bad Buffer Size",       // 4
    "Buffer Too Small",      // 5
    "Not Ready",             // 6
    "Device Error",          // 7
    "Write Protected",       // 8
    "Out of Resources",      // 9
    "Volume Corrupt",        // 10
    "Volume Full",           // 11
    "No Media",              // 12
    "Media changed",         // 13
    "Not Found",             // 14
    "Access Denied",         // 15
    "No Response",           // 16
    "No mapping",            // 17
    "Time out",              // 18
    "Not started",           // 19
    "Already started",       // 20
    "Aborted",               // 21
    "ICMP Error",            // 22
    "TFTP Error",            // 23
    "Protocol Error",        // 24
    "Incompatible Version",  // 25
    "Security Violation",    // 26
    "CRC Error",             // 27
    "End of Media",          // 28
    "Reserved (29)",         // 29
    "Reserved (30)",         // 30
    "End of File",           // 31
    "Invalid Language",      // 32
    "Compromised Data",      // 33
};

}  // namespace

const CHAR8* MainStatusText(EFI_STATUS Status) {
  const UINT64 value = static_cast<UINT64>(Status);
  constexpr UINT64 kErrorBit = 1ULL << 63;
  if (value < sizeof(kWarningText) / sizeof(kWarningText[0])) {
    return kWarningText[value];
  }
  if ((value & kErrorBit) != 0) {
    // 0x800000000000000E becomes index 14, "Not Found". If bit 62 is set as well, the index stays
    // huge and fails the bound.
    const UINT64 index = value & ~kErrorBit;
    if (index < sizeof(kErrorText) / sizeof(kErrorText[0])) {
      // Index 0 returns the stored null, so the bare error bit is treated like an unknown value.
      return kErrorText[index];
    }
  }
  return nullptr;
}

}  // namespace print_detail
