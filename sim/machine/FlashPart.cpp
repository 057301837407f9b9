/*
 * Models the flash contents as one memory object mapped twice, changed through write_view_ and
 * read through read_view_. Erase and Program take the same path: Check the range, Admit the
 * operation, change the bytes, Count them per region, then Finish. Admit is where an armed power
 * cut shortens an operation and switches the power off. Build and Load write straight into the
 * view and skip all of that. UseFile replaces the memory object, so pointers from Data() and the
 * descriptor from Fd() must be fetched again after it.
 */
#include "sim/machine/FlashPart.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim {

using flash::kBlockSize;
using flash::kFlashSize;

FlashPart::FlashPart() {
  fd_ = memfd_create("board-flash", MFD_CLOEXEC);
  if (fd_ < 0 || ftruncate(fd_, kFlashSize) != 0) throw std::runtime_error("flash: cannot create the flash object");
  Map();
  std::memset(write_view_, 0xFF, kFlashSize);
}

FlashPart::~FlashPart() {
  Unmap();
  if (fd_ >= 0) close(fd_);
}

void FlashPart::Map() {
  void* rw = mmap(nullptr, kFlashSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  void* ro = mmap(nullptr, kFlashSize, PROT_READ, MAP_SHARED, fd_, 0);
  if (rw == MAP_FAILED || ro == MAP_FAILED) throw std::runtime_error("flash: cannot map the flash object");
  write_view_ = static_cast<uint8_t*>(rw);
  read_view_ = static_cast<const uint8_t*>(ro);
}

void FlashPart::Unmap() {
  if (write_view_) munmap(write_view_, kFlashSize);
  if (read_view_) munmap(const_cast<uint8_t*>(read_view_), kFlashSize);
  write_view_ = nullptr;
  read_view_ = nullptr;
}

bool FlashPart::UseFile(const std::string& path, const std::function<void(uint8_t*, size_t)>& build_default,
                        std::string* error) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info{};
  fstat(fd, &info);
  const bool fresh = info.st_size == 0;
  if (!fresh && info.st_size != kFlashSize) {
    close(fd);
    if (error) *error = path + " is not a 32 MiB flash image";
    return false;
  }
  if (fresh && ftruncate(fd, kFlashSize) != 0) {
    close(fd);
    if (error) *error = "cannot size " + path + ": " + std::strerror(errno);
    return false;
  }
  // The new file has passed its checks by now, so a refusal above leaves the old contents and both
  // mappings in place.
  Unmap();
  close(fd_);
  fd_ = fd;
  path_ = path;
  Map();
  if (fresh) {
    // ftruncate fills the new file with zeros, which on this part would mean fully programmed; the
    // erased state has to be set before the builder runs.
    std::memset(write_view_, 0xFF, kFlashSize);
    if (build_default) build_default(write_view_, kFlashSize);
    msync(write_view_, kFlashSize, MS_ASYNC);
  }
  return true;
}

void FlashPart::Read(uint32_t offset, void* dst, uint32_t length) const {
  if (!Check(offset, length)) {
    std::memset(dst, 0xFF, length);
    return;
  }
  std::memcpy(dst, read_view_ + offset, length);
}

bool FlashPart::Check(uint32_t offset, uint32_t length) const {
  // Comparing length with the room left keeps offset + length from overflowing. A zero length
  // passes, even at offset == kFlashSize.
  return offset <= kFlashSize && length <= kFlashSize - offset;
}

FlashPart::Admission FlashPart::Admit(FaultOn kind, uint32_t length) {
  // Counted before the power test, so operations refused while the power is off are included;
  // ranges that fail Check never get here.
  ++operations_;
  if (!powered_) return {false, 0, false};
  // The decrement comes last in the chain, so just operations of the matching kind use up the
  // countdown. After CutPowerAfter(2, 100, kProgram) erases pass freely, and the second program is
  // cut after at most 100 bytes.
  if (cut_armed_ && (cut_kind_ == FaultOn::kAny || cut_kind_ == kind) && --cut_countdown_ == 0) {
    cut_armed_ = false;
    powered_ = false;
    return {true, std::min(length, cut_bytes_done_), true};
  }
  return {true, length, false};
}

void FlashPart::Count(bool erase, uint32_t offset, uint32_t length) {
  if (erase)
    ++erase_ops_;
  else
    ++program_ops_;
  const uint32_t end = offset + length;
  // Starts at the region holding offset and stops at the first one beginning at or past end, which
  // relies on the table being in address order. An operation across two regions adds one to the
  // operation count of both.
  for (size_t i = flash::RegionIndexAt(offset); i < flash::kRegionCount && flash::kRegions[i].offset < end; ++i) {
    const auto& region = flash::kRegions[i];
    const uint32_t from = std::max(offset, region.offset), to = std::min(end, region.offset + region.size);
    if (erase) {
      ++counters_[i].erases;
      // Rounds up, because a power cut can end an erase inside a block: 5000 bytes count as 2
      // blocks.
      counters_[i].blocks_erased += (to - from + kBlockSize - 1) / kBlockSize;
    } else {
      ++counters_[i].programs;
      counters_[i].bytes_programmed += to - from;
    }
  }
}

bool FlashPart::Finish(const Admission& admission, uint32_t length) {
  // The callback runs after the bytes, the counters and the power state are settled, so it sees
  // the part as the cut left it.
  if (admission.cut && on_power_cut) on_power_cut();
  return admission.done == length;
}

bool FlashPart::Erase(uint32_t offset, uint32_t length) {
  if (!Check(offset, length) || length == 0) return false;
  // Widens the range to whole blocks: offset 0x1800 with length 0x1000 gives first 0x1000, last
  // 0x3000 and size 0x2000. A cut's byte count is measured from first, not from offset.
  const uint32_t first = offset / kBlockSize * kBlockSize;
  const uint32_t last = static_cast<uint32_t>((uint64_t{offset} + length + kBlockSize - 1) / kBlockSize * kBlockSize);
  const uint32_t size = last - first;
  const Admission admission = Admit(FaultOn::kErase, size);
  if (!admission.allowed) return false;
  std::memset(write_view_ + first, 0xFF, admission.done);
  // The fill above also set the worn bits, so they are cleared again, though only in the part that
  // was really erased. Program needs no such step, as it can only clear bits.
  for (const auto& [at, bits] : stuck_)
    if (at >= first && at - first < admission.done) write_view_[at] &= static_cast<uint8_t>(~bits);
  if (admission.done > 0) Count(true, first, admission.done);
  return Finish(admission, size);
}

bool FlashPart::Program(uint32_t offset, const void* data, uint32_t length) {
  if (!Check(offset, length)) return false;
  const Admission admission = Admit(FaultOn::kProgram, length);
  if (!admission.allowed) return false;
  const auto* in = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < admission.done; ++i) {
    uint8_t& cell = write_view_[offset + i];
    // True when the data wants a 1 where the cell holds 0. Cell 0xF0 with input 0x3C gives 0x0C,
    // so it is recorded, and the cell ends up as 0x30.
    if ((in[i] & ~cell) != 0) {
      // The count goes on after the list of records has reached kMaxSetBitRecords.
      ++set_bit_attempt_count_;
      if (set_bit_attempts_.size() < kMaxSetBitRecords) set_bit_attempts_.push_back({offset + i, cell, in[i]});
    }
    cell &= in[i];
  }
  if (admission.done > 0) Count(false, offset, admission.done);
  return Finish(admission, length);
}

void FlashPart::Build(const std::function<void(uint8_t*, size_t)>& build) {
  if (build) build(write_view_, kFlashSize);
}

void FlashPart::Load(uint32_t offset, const void* data, uint32_t length) {
  if (Check(offset, length)) std::memcpy(write_view_ + offset, data, length);
}

FlashPart::Counters FlashPart::Totals() const {
  Counters total;
  for (const auto& c : counters_) {
    total.blocks_erased += c.blocks_erased;
    total.bytes_programmed += c.bytes_programmed;
  }
  // An operation spanning regions counts once here.
  total.erases = erase_ops_;
  total.programs = program_ops_;
  return total;
}

void FlashPart::StickAtZero(uint32_t offset, uint8_t bits) {
  if (!Check(offset, 1)) return;
  stuck_.push_back({offset, bits});
  // Takes effect at once, without waiting for the next erase.
  write_view_[offset] &= static_cast<uint8_t>(~bits);
}

void FlashPart::ResetCounters() {
  counters_ = {};
  operations_ = 0;
  erase_ops_ = program_ops_ = 0;
  set_bit_attempts_.clear();
  set_bit_attempt_count_ = 0;
}

void FlashPart::CutPowerAfter(uint64_t n, uint32_t bytes_done, FaultOn kind) {
  // n == 0 disarms a cut set earlier.
  cut_armed_ = n != 0;
  cut_countdown_ = n;
  cut_bytes_done_ = bytes_done;
  cut_kind_ = kind;
}

void FlashPart::PowerOn() {
  powered_ = true;
  // Also drops a cut that is armed but has not happened yet.
  cut_armed_ = false;
}

}  // namespace sim
