/*
 * Searches flash contents and capsule images for known markers and returns or rewrites what lies
 * behind them, keeping nothing between calls. A record walk drives the merge: one step measures
 * the record at an offset and gives 0 at the end of the list, and the loops add that size to reach
 * the next record. The merged area is built in scratch and copied over the image last.
 */
#include "update/ImageParse.h"

namespace teslum {

namespace {

const u8 kIdentityGuid[16] = {0x19, 0x4F, 0xC1, 0x4C, 0x26, 0xC6, 0xB6, 0x4A,
                              0x9D, 0xEA, 0xCA, 0x6C, 0x01, 0xFD, 0x10, 0xCD};

// Padded size of the record at `at`, or 0 when the list ends there.
u32 RecordSize(const u8* area, u32 at) {
  if (at + 8 > kRecordAreaBytes || Read32(area + at) == 0xFFFFFFFF) return 0;
  const u32 length = Read32(area + at + 4);
  // Tested before the rounding, where a length near 0xFFFFFFFF would wrap to a small size. A
  // length of 5 gives (8 + 5 + 3) & ~3 = 16.
  if (length > kRecordAreaBytes) return 0;
  const u32 size = (8 + length + 3) & ~3u;
  return size <= kRecordAreaBytes - at ? size : 0;
}

}  // namespace

bool FindIdentityBlock(const u8* w, u32 size, u8 out[kIdentityBlockSize]) {
  if (size < 16) return false;
  u32 guid_at = 0;
  bool found = false;
  for (u32 at = (size & ~7u) - 16;; at -= 8) {
    if (Equal(w + at, kIdentityGuid, 16)) {
      guid_at = at;
      found = true;
      break;
    }
    // Ends the search before `at` could wrap below 0; offset 0 has been compared by then.
    if (at < 8) break;
  }
  if (!found || guid_at == 0 || size < 9) return false;
  for (u32 at = guid_at; at < size - 9; ++at) {
    if (Equal(w + at, "$BOOTEFI$", 9)) {
      const u32 n = size - at < kIdentityBlockSize ? size - at : kIdentityBlockSize;
      Fill(out, 0, kIdentityBlockSize);
      Copy(out, w + at, n);
      return true;
    }
  }
  return false;
}

u32 FvHeaderLength(const u8* data, u32 size) {
  if (size < 56 || !Equal(data + 40, "_FVH", 4)) return 0;
  u32 length = data[48] | data[49] << 8;
  const u32 ext = data[52] | data[53] << 8;
  if (ext != 0 && ext + 20 <= size) {
    const u32 extension = Read32(data + ext + 16);
    length = extension > size ? size : length + extension + 24;
  }
  return length < size ? length : size;
}

const u8* FindBsa(const u8* base, u32 size) {
  for (u32 i = 0; i + 8 <= size; ++i)
    if (Equal(base + i, "BSA_", 4)) return base + i;
  return nullptr;
}

bool MergeRecords(const u8* running, u8* image, u8* scratch) {
  const u8* sicf = nullptr;
  u32 sicf_size = 0;
  for (u32 at = 8, size; (size = RecordSize(image, at)) != 0; at += size) {
    if (Equal(image + at, "SICF", 4)) {
      sicf = image + at;
      sicf_size = size;
      break;
    }
  }
  if (sicf == nullptr) return false;
  // Built aside because `sicf` still points into `image` and would be overwritten by merging in
  // place.
  Fill(scratch, 0xFF, kRecordAreaBytes);
  Copy(scratch, running, 8);
  u32 out = 8;
  for (u32 at = 8, size; (size = RecordSize(running, at)) != 0; at += size) {
    if (Equal(running + at, "SICF", 4) || out + size > kRecordAreaBytes) continue;
    Copy(scratch + out, running + at, size);
    out += size;
  }
  if (out + sicf_size <= kRecordAreaBytes) Copy(scratch + out, sicf, sicf_size);
  Copy(image, scratch, kRecordAreaBytes);
  return true;
}

}  // namespace teslum
