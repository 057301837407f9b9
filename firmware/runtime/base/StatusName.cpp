#include "firmware/runtime/base/Print.h"

// The compact status names are fixed-stride arrays of zero-padded strings;
// the stride of each table is its longest name plus the terminator.
namespace {

const CHAR8 kWarningNames[][26] = {
    "EFI_SUCCESS",
    "EFI_WARN_UNKNOWN_GLYPH",
    "EFI_WARN_DELETE_FAILURE",
    "EFI_WARN_WRITE_FAILURE",
    "EFI_WARN_BUFFER_TOO_SMALL",
    "EFI_WARN_STALE_DATA",
};

// Warnings with bit 61 set.
const CHAR8 kInterruptWarningNames[][35] = {
    "EFI_WARN_INTERRUPT_SOURCE_PENDING",
    "EFI_WARN_INTERRUPT_SOURCE_QUIESCED",
};

// Errors with bit 61 set.
const CHAR8 kInterruptErrorNames[][25] = {
    "EFI_INTERRUPT_PENDING",
    "EFI_REQUEST_UNLOAD_IMAGE",
    "EFI_NOT_AVAILABLE_YET",
};

// Errors with bit 62 set; index 0 is the bare class and has an empty name.
const CHAR8 kDatabaseErrorNames[][25] = {
    "",
    "EFI_DBE_EOF",
    "EFI_DBE_BOF",
};

// Plain errors; index 0 is the bare class and has an empty name.
const CHAR8 kErrorNames[][25] = {
    "",
    "EFI_LOAD_ERROR",
    "EFI_INVALID_PARAMETER",
    "EFI_UNSUPPORTED",
    "EFI_BAD_BUFFER_SIZE",
    "EFI_BUFFER_TOO_SMALL",
    "EFI_NOT_READY",
    "EFI_DEVICE_ERROR",
    "EFI_WRITE_PROTECTED",
    "EFI_OUT_OF_RESOURCES",
    "EFI_VOLUME_CORRUPTED",
    "EFI_VOLUME_FULL",
    "EFI_NO_MEDIA",
    "EFI_MEDIA_CHANGED",
    "EFI_NOT_FOUND",
    "EFI_ACCESS_DENIED",
    "EFI_NO_RESPONSE",
    "EFI_NO_MAPPING",
    "EFI_TIMEOUT",
    "EFI_NOT_STARTED",
    "EFI_ALREADY_STARTED",
    "EFI_ABORTED",
    "EFI_ICMP_ERROR",
    "EFI_TFTP_ERROR",
    "EFI_PROTOCOL_ERROR",
    "EFI_INCOMPATIBLE_VERSION",
    "EFI_SECURITY_VIOLATION",
    "EFI_CRC_ERROR",
    "EFI_END_OF_MEDIA",
    "EFI_UNDEFINED_29",
    "EFI_UNDEFINED_30",
    "EFI_END_OF_FILE",
    "EFI_INVALID_LANGUAGE",
    "EFI_COMPROMISED_DATA",
    "EFI_IP_ADDRESS_CONFLICT",
    "EFI_HTTP_ERROR",
};

// One row per status class: the top three bits select the class, the low 61
// bits index the class's table.
struct NameTable {
  UINT64 ClassBits;  // value of bits 63..61
  const CHAR8* Names;
  UINTN Stride;
  UINTN Count;
};

template <UINTN N, UINTN Stride>
constexpr NameTable Row(UINT64 ClassBits, const CHAR8 (&Names)[N][Stride]) {
  return NameTable{ClassBits, &Names[0][0], Stride, N};
}

const NameTable kNameTables[] = {
    Row(0, kWarningNames),           // 000: warnings
    Row(1, kInterruptWarningNames),  // 001: interrupt-source warnings
    Row(4, kErrorNames),             // 100: errors
    Row(5, kInterruptErrorNames),    // 101: interrupt errors
    Row(6, kDatabaseErrorNames),     // 110: database errors
};

}  // namespace

CONST CHAR8* StatusName(EFI_STATUS Status) {
  const UINT64 value = static_cast<UINT64>(Status);
  const UINT64 classBits = value >> 61;
  const UINT64 index = value & ((1ULL << 61) - 1);
  for (const NameTable& table : kNameTables) {
    if (table.ClassBits == classBits) {
      return index < table.Count ? table.Names + index * table.Stride : nullptr;
    }
  }
  return nullptr;
}
