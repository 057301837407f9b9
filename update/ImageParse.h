// What the update library reads out of flash contents and capsule images
// (the running firmware's and the new one's; both are outside input): the
// identity block, the firmware-volume header length the verification leaves
// out, the BSA_ record and the record area. Pure functions over buffers,
// with every length checked before a read (fuzz target update/fuzz).
#pragma once

#include "update/Transport.h"

namespace teslum {

constexpr u32 kIdentityBlockSize = 157;
constexpr u32 kRecordAreaBytes = 0x4000;

// Identity window of `size` bytes: the 16-byte identity GUID searched
// downward from (size rounded down to 8) - 16 in steps of 8, then
// "$BOOTEFI$" upward from the highest match, stopping 9 bytes before the
// end; a match at offset 0, or none, is not found. Copies 157 bytes (zero
// past the window's end) into `out`.
bool FindIdentityBlock(const u8* window, u32 size, u8 out[kIdentityBlockSize]);

// Firmware volume header at `data` (size bytes): "_FVH" at 40, 16-bit
// header length at 48, 16-bit extension header offset at 52, the
// extension's 32-bit size 16 bytes after that offset. Returns the bytes the
// verification leaves out (header length, plus extension size + 24 when
// there is one), at most `size`; 0 without "_FVH".
u32 FvHeaderLength(const u8* data, u32 size);

// First "BSA_" with its 32-bit length inside [base, base + size), or null.
const u8* FindBsa(const u8* base, u32 size);

// Record areas of 16 KiB: an 8-byte head, then records { tag 4, length 4,
// data } padded to 4 bytes; a tag 0xFFFFFFFF, a record running past the end
// or the end of the area ends the list. When `image` holds a "SICF" record,
// writes into `image` the running area's head, its records other than
// "SICF" in order, then the image's "SICF" (what fits), the rest 0xFF, and
// returns true; `scratch` is 16 KiB of work space.
bool MergeRecords(const u8* running, u8* image, u8* scratch);

}  // namespace teslum
