// The board's NOR flash part (32 MiB, 4 KiB erase blocks; layout in
// FlashLayout.h). Erase sets every byte of a block to 0xFF; program can only
// clear bits (the result is old AND new), and a program that would set a bit
// is recorded. The contents live in one shared memory object (a memfd, or a
// file with UseFile) mapped twice: a writable view the part itself uses and
// a read-only view behind the processor's read windows, so every read
// through a window shows the part as it is now.
//
// Counters per region of the layout, and a fault hook that cuts power after
// the n-th operation and can leave that operation half done, for tests of
// interrupted updates. Nothing here waits for real time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/machine/FlashLayout.h"

namespace sim {

class FlashPart {
 public:
  FlashPart();  // erased (all 0xFF), in a memfd
  ~FlashPart();
  FlashPart(const FlashPart&) = delete;
  FlashPart& operator=(const FlashPart&) = delete;

  // Backs the part with a file so that its contents persist. A missing or
  // empty file is created and filled by `build_default` (given the 32 MiB
  // writable view, all 0xFF on entry); a file of another size is refused.
  // Returns false with a text in *error.
  bool UseFile(const std::string& path, const std::function<void(uint8_t* image, size_t size)>& build_default,
               std::string* error);
  const std::string& FilePath() const { return path_; }
  // The shared memory object (memfd or file) behind both views.
  int Fd() const { return fd_; }

  static constexpr uint32_t Size() { return flash::kFlashSize; }
  const uint8_t* Data() const { return read_view_; }
  void Read(uint32_t offset, void* dst, uint32_t length) const;

  // Erase every 4 KiB block the range touches. Program ANDs the bytes in.
  // Both return false and change nothing when the range leaves the part or
  // the power is off, and false after a partial effect when the power is
  // cut during the operation (see CutPowerAfter).
  bool Erase(uint32_t offset, uint32_t length);
  bool Program(uint32_t offset, const void* data, uint32_t length);
  // Lets `build` write an image over the writable view (a new part is all
  // 0xFF); no counters, no fault hook.
  void Build(const std::function<void(uint8_t* image, size_t size)>& build);
  // Direct fill for tests and image builders; no counters, no fault hook.
  void Load(uint32_t offset, const void* data, uint32_t length);

  // --- Observation -----------------------------------------------------------
  struct Counters {
    uint64_t erases = 0;            // erase operations touching the region
    uint64_t blocks_erased = 0;     // 4 KiB blocks erased in it
    uint64_t programs = 0;          // program operations touching the region
    uint64_t bytes_programmed = 0;  // bytes programmed in it
  };
  // Index i: flash::kRegions[i].
  const std::array<Counters, flash::kRegionCount>& RegionCounters() const { return counters_; }
  Counters Totals() const;
  uint64_t Operations() const { return operations_; }  // erases + programs, including refused ones after a cut
  // A program that asked for a 1 bit over a 0 bit.
  struct SetBitAttempt {
    uint32_t offset;
    uint8_t before, requested;
  };
  const std::vector<SetBitAttempt>& SetBitAttempts() const { return set_bit_attempts_; }
  uint64_t SetBitAttemptCount() const { return set_bit_attempt_count_; }
  void ResetCounters();

  // --- Fault hook ----------------------------------------------------------------
  enum class FaultOn { kAny, kErase, kProgram };
  // The n-th operation of the given kind from now (1 = the next one) is cut
  // short: for a program only its first `bytes_done` bytes are programmed,
  // for an erase only the first `bytes_done` bytes from the start of its
  // first block are erased (bytes_done >= the operation's size completes it
  // before the cut). Then the power goes off: the operation and every later
  // one return false and change nothing until PowerOn().
  void CutPowerAfter(uint64_t n, uint32_t bytes_done, FaultOn kind = FaultOn::kAny);
  bool Powered() const { return powered_; }
  void PowerOn();
  std::function<void()> on_power_cut;
  // A worn cell: these bits of the byte at `offset` read 0 whatever an erase
  // does, so a write wanting them set never verifies. Until ClearStuckBits().
  void StickAtZero(uint32_t offset, uint8_t bits);
  void ClearStuckBits() { stuck_.clear(); }

 private:
  bool Check(uint32_t offset, uint32_t length) const;
  struct Admission {
    bool allowed;   // power was on
    uint32_t done;  // bytes of the operation that take effect
    bool cut;       // the power goes off with this operation
  };
  Admission Admit(FaultOn kind, uint32_t length);
  bool Finish(const Admission& admission, uint32_t length);
  void Count(bool erase, uint32_t offset, uint32_t length);
  void Map();
  void Unmap();

  int fd_ = -1;
  std::string path_;
  uint8_t* write_view_ = nullptr;
  const uint8_t* read_view_ = nullptr;
  std::array<Counters, flash::kRegionCount> counters_{};
  uint64_t operations_ = 0;
  uint64_t erase_ops_ = 0, program_ops_ = 0;
  std::vector<SetBitAttempt> set_bit_attempts_;
  uint64_t set_bit_attempt_count_ = 0;
  bool powered_ = true;
  bool cut_armed_ = false;
  uint64_t cut_countdown_ = 0;
  uint32_t cut_bytes_done_ = 0;
  FaultOn cut_kind_ = FaultOn::kAny;
  static constexpr size_t kMaxSetBitRecords = 4096;
  std::vector<std::pair<uint32_t, uint8_t>> stuck_;  // offset, bits held at 0
};

}  // namespace sim
