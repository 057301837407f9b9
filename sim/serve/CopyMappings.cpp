/*
 * Gives a client local copies of a board's physical pages and keeps both sides in step over a
 * request transport. Each copy has a snapshot of what the server last had, and WriteBack sends the
 * difference between the two. PortOut and Sync push those bytes first, then send page digests, and
 * put the pages that come back into both copy and snapshot. The address Map returns is the key
 * Unmap needs.
 */
#include "sim/serve/CopyMappings.h"

#include <cstring>

namespace sim::serve {

uint8_t* CopyMappings::Map(Transport& transport, uint64_t pa, uint32_t length, bool read_only) {
  if (length == 0 || pa + length < pa) return nullptr;
  Copy copy;
  copy.first_page = pa & ~uint64_t{kPageSize - 1};
  // Rounds the end up to a page: pa 0x1FFE with length 4 starts at page 0x1000 and ends at 0x2002,
  // so size becomes 0x2000, two pages.
  copy.size = (pa + length - copy.first_page + kPageSize - 1) & ~uint64_t{kPageSize - 1};
  copy.read_only = read_only;
  copy.bytes.resize(copy.size);
  for (size_t at = 0; at < copy.size; at += kMaxTransfer) {
    const uint32_t chunk = static_cast<uint32_t>(copy.size - at < kMaxTransfer ? copy.size - at : kMaxTransfer);
    Writer read;
    read.U64(copy.first_page + at).U32(chunk);
    std::vector<uint8_t> bytes;
    if (!transport.Call(kReadPhys, read, &bytes) || bytes.size() != chunk) return nullptr;
    std::memcpy(copy.bytes.data() + at, bytes.data(), chunk);
  }
  copy.snapshot = copy.bytes;
  uint8_t* linear = copy.bytes.data() + (pa - copy.first_page);
  // Moving a vector keeps its heap block, so linear still points into the stored copy.
  copies_.emplace(linear, std::move(copy));
  return linear;
}

bool CopyMappings::Unmap(Transport& transport, uint8_t* linear) {
  auto it = copies_.find(linear);
  if (it == copies_.end()) return false;
  // Covers the other writable copies too, not just this one; the copy is dropped even when the
  // write fails.
  const bool written = WriteBack(transport);
  copies_.erase(it);
  return written;
}

// Per page of each writable copy: the span from the first to the last byte
// that differs from the snapshot, as one WRITE_PHYS.
bool CopyMappings::WriteBack(Transport& transport) {
  for (auto& [linear, c] : copies_) {
    if (c.read_only) continue;
    for (size_t at = 0; at < c.size; at += kPageSize) {
      // first stays at kPageSize when nothing differs. Changes at bytes 5 and 9 give a span of 5
      // bytes, the unchanged 6 to 8 included.
      size_t first = kPageSize, last = 0;
      for (size_t i = 0; i < kPageSize; ++i) {
        if (c.bytes[at + i] == c.snapshot[at + i]) continue;
        if (first == kPageSize) first = i;
        last = i;
      }
      if (first == kPageSize) continue;
      Writer w;
      w.U64(c.first_page + at + first).Raw(c.bytes.data() + at + first, last - first + 1);
      if (!transport.Call(kWritePhys, w, nullptr)) return false;
      // Reached only after the call succeeded; after a failed one the difference remains, so the
      // next WriteBack sends it again.
      std::memcpy(c.snapshot.data() + at + first, c.bytes.data() + at + first, last - first + 1);
    }
  }
  return true;
}

// {pa u64, digest u64} of every held page, at most kMaxSyncPages.
uint32_t CopyMappings::AppendDigests(Writer& out) const {
  uint32_t pages = 0;
  for (const auto& [linear, c] : copies_)
    for (size_t at = 0; at < c.size && pages < kMaxSyncPages; at += kPageSize, ++pages)
      out.U64(c.first_page + at).U64(PageDigest(c.bytes.data() + at));
  return pages;
}

// Answer layout: u32 count, then count x {pa u64, 4096 bytes}; each page
// goes into every copy that holds it.
bool CopyMappings::TakeChangedPages(Reader& answer) {
  uint32_t changed = 0;
  if (!answer.U32(&changed)) return false;
  for (uint32_t i = 0; i < changed; ++i) {
    uint64_t pa = 0;
    if (!answer.U64(&pa) || answer.Left() < kPageSize || (pa & (kPageSize - 1)) != 0) return false;
    for (auto& [linear, c] : copies_) {
      if (pa < c.first_page || pa >= c.first_page + c.size) continue;
      std::memcpy(c.bytes.data() + (pa - c.first_page), answer.Here(), kPageSize);
      std::memcpy(c.snapshot.data() + (pa - c.first_page), answer.Here(), kPageSize);
    }
    answer.Skip(kPageSize);
  }
  return true;
}

bool CopyMappings::PortOut(Transport& transport, uint32_t cpu, uint16_t port, uint32_t value, unsigned size,
                           const uint32_t* regs) {
  // Must precede the port write: the board has to see the client's latest bytes, and a returned
  // page would overwrite edits not yet sent.
  if (!WriteBack(transport)) return false;
  Writer w;
  w.U32(cpu).U16(port).U8(static_cast<uint8_t>(size)).U8(regs ? 1 : 0).U32(value);
  for (int i = 0; i < 7; ++i) w.U32(regs ? regs[i] : 0);
  Writer digests;
  // AppendDigests must fill digests before data() is read; C++17 evaluates this chain left to
  // right.
  w.U32(AppendDigests(digests)).Raw(digests.bytes.data(), digests.bytes.size());
  std::vector<uint8_t> data;
  if (!transport.Call(kPortOut, w, &data)) return false;
  Reader r(data.data(), data.size());
  uint32_t ignored = 0;
  return r.U32(&ignored) && TakeChangedPages(r);
}

bool CopyMappings::Sync(Transport& transport) {
  if (copies_.empty()) return true;
  if (!WriteBack(transport)) return false;
  Writer digests;
  Writer w;
  w.U32(AppendDigests(digests)).Raw(digests.bytes.data(), digests.bytes.size());
  std::vector<uint8_t> data;
  if (!transport.Call(kSync, w, &data)) return false;
  Reader r(data.data(), data.size());
  return TakeChangedPages(r);
}

}  // namespace sim::serve
