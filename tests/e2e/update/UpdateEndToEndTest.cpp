// The 64-bit update library in this process, driven as a host update
// program drives it, against one board with SignatureVerifier, Brevane and
// Ostrel running and the platform key in its HOB list. Every case of the
// shared table, then the edge cases that need the board's own counters (SMIs
// raised, flash commands, progress records, a failing flash cell).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "sim/board/Board.h"
#include "sim/machine/ChipsetDevices.h"
#include "sim/oem/BoardVariables.h"
#include "sim/vekio/VekioSim.h"
#include "tests/e2e/update/HostSequence.h"
#include "tests/e2e/update/UpdateCaseChecks.h"
#include "tests/e2e/update/UpdateCases.h"
#include "tests/update/TeslumHost.h"
#include "uefi/SmmSxDispatch2.h"

namespace update_e2e {
namespace {

using teslum_test::TeslumHost;

constexpr auto kFlashUpdGuid =
    sim::oem::VariableGuid::Make(0x974231D5, 0xED4B, 0x44D1, {0x88, 0x70, 0xCE, 0x51, 0x5C, 0xC1, 0x4D, 0x68});
constexpr auto kCapsuleVariableGuid =
    sim::oem::VariableGuid::Make(0x711C703F, 0xC285, 0x4B10, {0xA3, 0xB0, 0x36, 0xEC, 0xBD, 0x3C, 0x8B, 0xE2});

sim::BoardOptions WithPlatformKey() {
  sim::BoardOptions options;
  options.platform_key = PlatformKeyPayload();
  return options;
}

// The board of one case: the running firmware in its flash, the three
// modules started, the rollback setting stored.
struct UpdateBoard {
  explicit UpdateBoard(RunningKind running = RunningKind::kThisBoard, int rollback_setting = -1)
      : board(WithPlatformKey()) {
    const Bytes image = RunningImageFor(running);
    board.machine().Flash().Load(0, image.data(), kFlashSize);
    for (const char* module : {"SignatureVerifier", "Brevane", "Ostrel"})
      EXPECT_EQ(board.smm().LoadModule(module), EFI_SUCCESS) << module;
    if (rollback_setting >= 0) {
      EXPECT_TRUE(board.firmware_variables().Set(u"ImageRollbackSetting", sim::oem::kZelkSetupGuid,
                                                 {static_cast<uint8_t>(rollback_setting)}));
    }
    board.flash_smis().ClearRequests();
    board.machine().Flash().ResetCounters();
  }
  Bytes Flash() {
    Bytes out(kFlashSize);
    board.machine().Flash().Read(0, out.data(), kFlashSize);
    return out;
  }
  unsigned Commands(uint8_t command) const {
    return const_cast<sim::Board&>(board).flash_smis().CountOf(command);
  }
  sim::Board board;
};

std::string CaseName(const ::testing::TestParamInfo<UpdateCase>& info) {
  std::string out;
  for (const char* p = info.param.name; *p != 0; ++p)
    out += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return out;
}

class UpdateCaseTest : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateCaseTest, HostSequence) {
  const UpdateCase& c = GetParam();
  UpdateBoard b(c.running, c.rollback_setting);
  const Bytes before = b.Flash();
  TeslumHost library;
  Bytes capsule = CapsuleFor(c.capsule);
  const HostResult r = RunHostSequence(library, {c.caller_id, c.flags}, capsule);

  ExpectCaseOutcome(c, r, before, b.Flash());
  if (!c.flashes) EXPECT_EQ(b.Commands(0x22) + b.Commands(0x23), 0u) << "erase or write SMIs raised";
  if (c.recorded_for_reset) {
    const auto pending = b.board.firmware_variables().Get(u"UlxFlashUpd", kFlashUpdGuid);
    ASSERT_TRUE(pending.has_value());
    ASSERT_EQ(pending->size(), 29u);
    EXPECT_EQ((*pending)[0], 2) << "operation 2: the capsule at the next reset";
    EXPECT_TRUE(b.board.firmware_variables().Get(u"CapsuleUpdateData", kCapsuleVariableGuid).has_value());
    // Soft-off turns into a suspend the RTC alarm wakes from.
    sim::Chipset& chip = b.board.chipset();
    chip.cmos[0x0B] = 0x02;
    chip.pm.control = 7 << 10;
    EXPECT_GE(b.board.smm().RaiseSx(SxS5, SxEntry), 1u);
    EXPECT_EQ(chip.cmos[0x0B] & 0x20, 0x20) << "alarm interrupt enabled";
    EXPECT_EQ(chip.pm.enable & 0x400, 0x400) << "RTC event enabled";
    EXPECT_EQ((chip.pm.control >> 10) & 7, 3) << "sleep type suspend to RAM";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateCaseTest, ::testing::ValuesIn(UpdateCases()), CaseName);

// --- Edge cases through the exports, seen from the board -----------------------------

struct Request {
  uint8_t command;
  uint32_t offset, count;
};
std::vector<Request> FlashCommands(sim::Board& board, uint8_t command) {
  std::vector<Request> out;
  for (const auto& r : board.flash_smis().Requests())
    if (r.command == command) out.push_back({r.command, r.offset, r.count});
  return out;
}

// The check is a counting run: the whole file goes up in 64 KiB chunks (513
// SMIs 0x1D, the last one 0x1000 bytes at 0x2000000), the policy is asked
// once and the method set once, no flash command is raised, and the block
// count is what the update will write.
TEST(UpdateCheck, UploadsTheWholeFileAndCountsTheBlocks) {
  UpdateBoard b;
  TeslumHost library;
  library.caller_id() = 0x0105;
  std::map<uint8_t, unsigned> smis;
  std::vector<std::pair<uint32_t, uint32_t>> chunks;  // offset, count of each upload
  sim::Machine& machine = b.board.machine();
  machine.port_write_observer = [&](uint16_t port, uint32_t value, unsigned) {
    if (port != 0xB2) return;
    ++smis[static_cast<uint8_t>(value)];
    if (value == 0x1D) {
      const uint8_t* block = machine.RamPointer(machine.Processor().Registers().ebx);
      uint32_t offset, count;
      std::memcpy(&offset, block + 8, 4);
      std::memcpy(&count, block + 12, 4);
      chunks.push_back({offset, count});
    }
  };
  Bytes capsule = CapsuleFor(CapsuleKind::kNewRelease);
  EXPECT_EQ(library.Check(capsule.data(), 0, kRuntime), 0u);
  machine.port_write_observer = nullptr;
  EXPECT_EQ(smis[0x1D], 513u);
  ASSERT_EQ(chunks.size(), 513u);
  for (size_t i = 0; i + 1 < chunks.size(); ++i) ASSERT_EQ(chunks[i], std::make_pair(uint32_t(i * 0x10000), 0x10000u));
  EXPECT_EQ(chunks.back(), std::make_pair(0x2000000u, 0x1000u));
  EXPECT_EQ(smis[0x1E], 1u);
  EXPECT_EQ(smis[0x1F], 1u);
  for (uint8_t command = 0x20; command <= 0x24; ++command) EXPECT_EQ(smis[command], 0u) << int(command);
  EXPECT_EQ(library.block_count(), 8037u);
  EXPECT_EQ(b.board.machine().Flash().Totals().programs, 0u);
}

// A full update erases and writes every block that changes exactly once
// (the NVRAM regions change by one erase of each). Beside those, only the
// blocks the sequence always writes: the last block of every range it
// rewrites, the first block of FV_US_MAIN (written with its signature
// cleared) and the four-byte signature itself.
TEST(UpdateFlashing, WritesEachChangedBlockOnce) {
  for (CapsuleKind kind : {CapsuleKind::kNewRelease, CapsuleKind::kFvMainOnly, CapsuleKind::kUnchanged}) {
    SCOPED_TRACE(static_cast<int>(kind));
    UpdateBoard b;
    const Bytes before = b.Flash();
    TeslumHost library;
    Bytes capsule = CapsuleFor(kind);
    const HostResult r = RunHostSequence(library, {0x0105, kRuntime, false, 0}, capsule);
    ASSERT_EQ(r.update_code, 0u);
    const Bytes expected = ExpectedFlash(before, ImageOf(kind), kRuntime);
    ASSERT_TRUE(b.Flash() == expected);

    std::map<uint32_t, unsigned> erased, written;
    for (const Request& e : FlashCommands(b.board, 0x22)) {
      if (e.count == 0x20000) continue;  // the NVRAM regions, erased whole
      EXPECT_EQ(e.count, 0x1000u);
      ++erased[e.offset];
    }
    unsigned signature_writes = 0;
    for (const Request& w : FlashCommands(b.board, 0x23)) {
      if (w.count == 4) {
        EXPECT_EQ(w.offset, RegionArea("FV_US_MAIN").offset + 40);
        ++signature_writes;
        continue;
      }
      ++written[w.offset];
    }
    EXPECT_EQ(signature_writes, 1u);
    EXPECT_EQ(erased, written) << "every written block is erased first";
    std::set<uint32_t> always = {RegionArea("FV_US_MAIN").offset, kRecordArea + kRecordAreaSize - 0x1000};
    for (const auto& region : sim::flash::kRegions)
      if (std::memcmp(before.data() + region.offset, expected.data() + region.offset, region.size) != 0 ||
          std::strcmp(region.name, "FV_US_MAIN") == 0)
        always.insert(region.offset + region.size - 0x1000);
    const Area nvram = {RegionArea("NVRAM_BACKUP").offset, 0x40000};  // both, erased whole
    for (uint32_t block = 0; block < kFlashSize; block += 0x1000) {
      const bool in_nvram = block - nvram.offset < nvram.size;
      const bool changed = !in_nvram && std::memcmp(before.data() + block, expected.data() + block, 0x1000) != 0;
      const unsigned times = written.count(block) ? written[block] : 0;
      if (changed) EXPECT_EQ(times, 1u) << std::hex << block;
      else if (!always.count(block)) EXPECT_EQ(times, 0u) << std::hex << block;
      else EXPECT_LE(times, 1u) << std::hex << block;
    }
    const auto nvram_erases = FlashCommands(b.board, 0x22).size() - erased.size();
    EXPECT_EQ(nvram_erases, 2u);
    if (kind == CapsuleKind::kNewRelease) {
      // The running firmware's records other than "SICF", then the new "SICF".
      const char records[] = "_REC\0\x40\0\0"
                             "ABCD\x05\0\0\0first\xFF\xFF\xFF"
                             "WXYZ\x04\0\0\0next"
                             "SICF\x0D\0\0\0SICF of 18.08\xFF\xFF\xFF\xFF\xFF";
      const Bytes flash = b.Flash();
      const Bytes area(flash.begin() + kRecordArea, flash.begin() + kRecordArea + kRecordAreaSize);
      EXPECT_EQ(std::memcmp(area.data(), records, sizeof records - 1), 0);
      EXPECT_EQ(area[sizeof records - 1], 0xFF);
    }
  }
}

// Regions equal to the running firmware: no flash command, one progress
// report per block plus one, the block count taken down to 0.
TEST(UpdateFlashing, EqualRegionsAreSkippedWithTheirProgressReports) {
  UpdateBoard b;
  TeslumHost library;
  Bytes capsule = CapsuleFor(CapsuleKind::kUnchanged);
  const uint32_t flags = kRuntime | kSelectedOnly | kFvBackup;
  library.caller_id() = 0x0105;
  ASSERT_EQ(library.Check(capsule.data(), 0x77, flags), 0u);
  EXPECT_EQ(library.block_count(), 16u);
  const size_t first = sim::vekio::ProgressReports().size();  // the update's reports from here
  std::vector<uint32_t> counts;
  sim::vekio::SetProgressObserver([&](const sim::vekio::ProgressReport&) { counts.push_back(library.block_count()); });
  EXPECT_EQ(library.Update(capsule.data(), 0x77, flags), 0u);
  EXPECT_EQ(FlashCommands(b.board, 0x22).size() + FlashCommands(b.board, 0x23).size(), 0u);
  const std::vector<sim::vekio::ProgressReport> reports(sim::vekio::ProgressReports().begin() + first,
                                                        sim::vekio::ProgressReports().end());
  // begin, end and begin around the first part, FV_BACKUP's 16 + 1, end.
  ASSERT_EQ(reports.size(), 21u);
  for (const auto& p : reports) EXPECT_EQ(p.context, 0x77u);
  for (size_t i = 3; i < 20; ++i) EXPECT_EQ(reports[i].command, 0x20) << "a skipped block repeats the record";
  EXPECT_EQ(reports.back().command, 0x24);
  EXPECT_EQ(counts[3], 16u);
  EXPECT_EQ(counts[19], 0u);
  EXPECT_EQ(library.block_count(), 0u);
  // Once more without a check before it: nothing left to count down from.
  EXPECT_EQ(library.Update(capsule.data(), 0x77, flags), 0u);
  EXPECT_EQ(library.block_count(), 0u);
}

// A block whose cell will not take the new bits: erased and written once and
// retried 20 times, the block count given back one per retry, then left as
// the last write left it; the rest of the update goes on, and the update
// reports that the flash does not hold the new image.
TEST(UpdateFlashing, ABlockThatNeverVerifiesIsRetriedTwentyTimesAndLeft) {
  UpdateBoard b;
  const Bytes before = b.Flash();
  const Bytes& image = ImageOf(CapsuleKind::kNewRelease);
  uint32_t cell = RegionArea("FV_MAIN").offset + 0x40000 + 100;
  while ((image[cell] & 0x80) == 0) ++cell;
  b.board.machine().Flash().StickAtZero(cell, 0x80);
  const uint32_t block = cell & ~0xFFFu;

  TeslumHost library;
  unsigned increases = 0;
  uint32_t last = 0;
  sim::vekio::SetProgressObserver([&](const sim::vekio::ProgressReport&) {
    if (library.block_count() > last && last != 0) ++increases;
    last = library.block_count();
  });
  Bytes capsule = CapsuleFor(CapsuleKind::kNewRelease);
  const HostResult r = RunHostSequence(library, {0x0105, kRuntime, false, 1}, capsule);
  ASSERT_EQ(r.check_code, 0u);
  EXPECT_EQ(r.update_code, 0x80001001u);
  EXPECT_EQ(r.update_message, "Failed to securely load BIOS.");
  EXPECT_EQ(r.update_blocks, 0u);
  EXPECT_EQ(increases, 20u);
  unsigned erases = 0, writes = 0;
  for (const Request& e : FlashCommands(b.board, 0x22)) erases += e.offset == block;
  for (const Request& w : FlashCommands(b.board, 0x23)) writes += w.offset == block;
  EXPECT_EQ(erases, 21u);
  EXPECT_EQ(writes, 21u);
  Bytes expected = ExpectedFlash(before, image, kRuntime);
  expected[cell] &= 0x7F;
  EXPECT_TRUE(b.Flash() == expected);
}

}  // namespace
}  // namespace update_e2e
