// The served board's wire protocol (docs/serve-protocol.md has the whole
// description). One TCP connection on 127.0.0.1 per client; the client
// sends a request, the server answers it, one at a time.
//
// Every message: an 8-byte header, then `length` payload bytes, all
// little-endian:
//   0  4  length   payload bytes after the header
//   4  2  version  kVersion
//   6  2  op       request: an Op; answer: the request's op | kAnswer
// Every answer's payload starts with a 32-bit status (kOk, or a refusal).
// A request with another version, an unknown op, a payload longer than
// kMaxRequest or shorter/longer than its op's layout closes the
// connection; the server goes on serving the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace sim::serve {

constexpr uint16_t kVersion = 1;
constexpr uint16_t kAnswer = 0x8000;
constexpr uint32_t kMaxRequest = (1u << 20) + 4096;  // 1 MiB of data and room for its fields
constexpr uint32_t kMaxTransfer = 1u << 20;         // bytes of one READ_PHYS / WRITE_PHYS
constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kMaxSyncPages = 65536;  // page digests one PORT_OUT may carry
constexpr size_t kHeaderSize = 8;
// The longest answer: a PORT_OUT or SYNC naming every page it may carry.
constexpr uint64_t kMaxAnswer = 16 + uint64_t{kMaxSyncPages} * (8 + kPageSize);

enum Op : uint16_t {
  kHello = 0x01,          // {u32 flags} -> {pid u32, ram_fd i32, ram_size u64, cpus u32, flash_fd i32, flash_size u32}
  kPortIn = 0x02,         // {port u16, size u8, 0}         -> {value u32}
  kPortOut = 0x03,        // see PortOutRequest             -> {value u32 (0), changed u32, changed x {pa u64, 4096 bytes}}
  kMmioRead = 0x04,       // {pa u64, width u8, 0 0 0}      -> {value u64}
  kMmioWrite = 0x05,      // {pa u64, value u64, width u8, 0 0 0} -> {}
  kReadPhys = 0x06,       // {pa u64, length u32}           -> {bytes}
  kWritePhys = 0x07,      // {pa u64, bytes}                -> {}
  kMsrRead = 0x08,        // {cpu u32, index u32}           -> {value u64}
  kMsrWrite = 0x09,       // {cpu u32, index u32, value u64} -> {}
  kCpuid = 0x0A,          // {cpu u32, leaf u32, subleaf u32} -> {eax, ebx, ecx, edx u32}
  kClock = 0x0B,          // {advance_ns u64}               -> {now_ns u64}
  kClassify = 0x0C,       // {pa u64, length u32}           -> {kind u32: RangeKind, object offset u64}
  kAllocate = 0x0D,       // {length u32}                   -> {pa u64, 0 when none}
  kFree = 0x0E,           // {pa u64}                       -> {}
  kFirmwareTable = 0x0F,  // {signature u32}                -> {bytes} (status kNotFound when absent)
  kSync = 0x10,           // {pages u32, pages x {pa u64, digest u64}} -> {changed u32, changed x {pa u64, 4096 bytes}}
};

enum Status : uint32_t {
  kOk = 0,
  kRefused = 1,   // the request was well formed but the board refuses it (range, size)
  kNotFound = 2,  // no such table
};

// What a range is to the client. RAM and flash windows are bytes of one of
// the two memory objects (RAM: offset = physical address; flash: the offset
// in the part), registers are reached one access at a time.
enum RangeKind : uint32_t { kRangeRefused = 0, kRangeRam = 1, kRangeMmio = 2, kRangeFlash = 3 };

// HELLO flags.
constexpr uint32_t kHelloSharedMemory = 1;  // the client maps RAM from the server's memory object

// PORT_OUT request:
//   0  4  cpu         processor the thread runs on
//   4  2  port
//   6  1  size        1, 2 or 4
//   7  1  has_regs    1: load regs[] first (SetPortValReg), 0: leave them
//   8  4  value
//  12 28  regs[7]     EAX, EBX, ECX, EDX, ESI, EDI, EBP
//  40  4  pages       count of page digests that follow (<= kMaxSyncPages)
//  44 16n {pa u64, digest u64} of each page the client holds a copy of
// The answer names each listed page whose digest differs after the write
// (the SMI it raised has ended) and carries its new bytes.
constexpr size_t kPortOutFixed = 44;

// The page digest both sides compute: over the page's 512 little-endian
// 64-bit words w, h = ((h ^ w) * 0x100000001B3) then h ^= h >> 29, from
// h = 0xCBF29CE484222325. A change detector, not a security measure.
inline uint64_t PageDigest(const uint8_t* page) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (uint32_t i = 0; i < kPageSize; i += 8) {
    uint64_t word;
    std::memcpy(&word, page + i, 8);
    hash = (hash ^ word) * 0x100000001B3ull;
    hash ^= hash >> 29;
  }
  return hash;
}

// Little-endian field access over a byte buffer.
class Writer {
 public:
  Writer& U8(uint8_t v) { return Raw(&v, 1); }
  Writer& U16(uint16_t v) { return Raw(&v, 2); }
  Writer& U32(uint32_t v) { return Raw(&v, 4); }
  Writer& U64(uint64_t v) { return Raw(&v, 8); }
  Writer& Raw(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return *this;
  }
  std::vector<uint8_t> bytes;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool U8(uint8_t* v) { return Raw(v, 1); }
  bool U16(uint16_t* v) { return Raw(v, 2); }
  bool U32(uint32_t* v) { return Raw(v, 4); }
  bool U64(uint64_t* v) { return Raw(v, 8); }
  bool Raw(void* out, size_t size) {
    if (size > size_ - at_) return false;
    std::memcpy(out, data_ + at_, size);
    at_ += size;
    return true;
  }
  const uint8_t* Here() const { return data_ + at_; }
  size_t Left() const { return size_ - at_; }
  bool Skip(size_t size) {
    if (size > size_ - at_) return false;
    at_ += size;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The 8-byte header in front of `payload`.
inline std::vector<uint8_t> Frame(uint16_t op, const std::vector<uint8_t>& payload) {
  Writer w;
  w.U32(static_cast<uint32_t>(payload.size())).U16(kVersion).U16(op).Raw(payload.data(), payload.size());
  return w.bytes;
}

}  // namespace sim::serve
