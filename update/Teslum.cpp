// TeslumX64 / TeslumIa32: the board's identity as data exports and the five
// operations (version, backup, capsule check, update, pre-check). The checks
// run in order and stop at the first failure; the flash sequence rewrites
// the flash region by region in 4 KiB blocks through the flash SMIs.
#include "update/Teslum.h"

#include "firmware/include/product/FlashRegions.h"
#include "update/ImageParse.h"
#include "update/Transport.h"

using namespace teslum;

extern "C" {
// Data shared with the host program. VEKEX_mb and VEKEX_customer are compared with the running
// firmware, VEKEX_caller_id decides what a call may do, and VEKEX_block_count and VEKEX_message
// carry progress and outcome back.
TESLUM_DATA char VEKEX_mb[32] = "KVN-TARLO-K770Q-Q-VENTIS-DUAL";
TESLUM_DATA char VEKEX_customer[8] = "ZELK";
TESLUM_DATA char VEKEX_major_version[4] = "18";
TESLUM_DATA char VEKEX_minor_version[4] = "07";
TESLUM_DATA DWORD VEKEX_hardware_compatible_version = 1;
TESLUM_DATA DWORD VEKEX_flash_size = 0x02000000;
TESLUM_DATA char VEKEX_date[12] = "12/14/2023";
// The host has to set this first. The default has the low word 0xFFFF and the second byte 0xFF, so
// VEKEX_check_bios_image returns 0x80000022 and an update without kRuntime writes nothing.
TESLUM_DATA DWORD VEKEX_caller_id = 0xFFFFFFFF;
TESLUM_DATA char VEKEX_Model_String[32] = "KVN TARLO K770Q-Q VENTIS DUAL";
TESLUM_DATA DWORD VEKEX_systemflag = 6;
TESLUM_DATA DWORD VEKEX_pmbase = 0x800;
TESLUM_DATA DWORD VEKEX_A_S5_Pkg = 5;
TESLUM_DATA DWORD VEKEX_logo = 1;
TESLUM_DATA DWORD VEKEX_product = 0;
TESLUM_DATA DWORD VEKEX_boot_block_version = 0;
TESLUM_DATA DWORD VEKEX_block_count = 0;
TESLUM_DATA char VEKEX_message[128] = "";
}

namespace {

// kSelectedOnly narrows the sequence to the parts named by kReplaceUsMain, kClearNv and kFvBackup.
// FV_BACKUP needs kFvBackup even in a full run. kCheckOnly makes the run a dry one that only
// counts blocks.
constexpr u32 kCheckOnly = 0x80000000, kSkipIdentity = 0x8, kRuntime = 0x10, kSelectedOnly = 0x100,
              kFvBackup = 0x400, kClearNv = 0x800, kReplaceUsMain = 0x1000, kSkipFvCheck = 0x2000,
              kSetFtmFlag = 0x8000;
constexpr u32 kBlock = 4096;
// The 0x1000-byte capsule header plus the 32 MiB image: 0x1000 + 0x2000000.
constexpr u32 kCapsuleSize = 0x2001000;

const u8 kSetupGuid[16] = {0x43, 0xD6, 0x87, 0xEC, 0xA4, 0xEB, 0xB5, 0x4B,
                           0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9};
const u8 kFtmGuid[16] = {0x1C, 0x59, 0x34, 0x40, 0xEA, 0x48, 0xDC, 0x4C,
                         0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2};
const u8 kCapsuleGuid[16] = {0x8B, 0xA6, 0x3C, 0x4A, 0x23, 0x77, 0xFB, 0x48,
                             0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D};

// The flash region table, the board's own (shared with the board and the capsule tool).
using Region = product::FlashRegion;
constexpr u32 kRecordArea = product::kRecordAreaOffset, kRecordAreaSize = product::kRecordAreaSize;
static_assert(product::kFlashSize == kFlashSize, "the library's flash size is the board's");


bool SameText(const char* a, const char* b) {
  u32 i = 0;
  for (; a[i] != 0 && b[i] != 0; ++i)
    if (a[i] != b[i]) return false;
  return a[i] == b[i];
}
const Region* FindRegion(const char* name) {
  for (const Region& r : product::kFlashRegions)
    if (SameText(r.name, name)) return &r;
  return nullptr;
}

// Cuts the text at 127 characters so that the terminator still fits in the 128 bytes.
void SetMessage(const char* text) {
  u32 n = 0;
  while (text[n] != 0 && n < 127) ++n;
  Copy(VEKEX_message, text, n);
  VEKEX_message[n] = 0;
}

// --- run state -------------------------------------------------------------
struct Run {
  u8* image = nullptr;  // the flash image (capsule + offset)
  ULONG_PTR context = 0;
  u32 flags = 0;
  // Set for a dry run: the flash helpers send no request, and those that write add to
  // VEKEX_block_count instead.
  bool counting = false;
  u32 blocks_left = 0;  // blocks still different after every retry
  ProgressRecord record = {};
};
// State of the current call, shared by the checks, the flash helpers and the sequence.
// VEKEX_update_bios_firmware replaces it on entry, so nothing carries over from an earlier call,
// and two calls must not overlap.
Run g_run;

void Report() {
  if (g_run.context != 0) SEG32_CALLBACK(g_run.context, g_run.record);
}

void SetRecord(u8 command, u32 offset, u32 count) {
  g_run.record.DataBuffer = DataBufferAddress();
  g_run.record.Offset = offset;
  g_run.record.Count = count;
  g_run.record.Command = command;
}

// --- flash commands ----------------------------------------------------------
void FlashBegin() {
  if (g_run.counting) return;
  FlashRequest(0x20, 0, 0);
  g_run.record.Command = 0x20;
  Report();
}
// Reports before sending the request, the reverse of FlashBegin. The CMOS write stands ahead of
// the counting test and so happens in a dry run too.
void FlashEnd() {
  CmosWrite(0x78, 0);
  if (g_run.counting) return;
  g_run.record.Command = 0x24;
  Report();
  FlashRequest(0x24, 0, 0);
}
void FlashClearNv() {
  if (g_run.counting) return;
  Copy(DataBuffer(), "ClearNV", 8);
  FlashRequest(0x21, 0, 0);
}
void FlashErase(u32 offset, u32 count) {
  if (g_run.counting) return;
  PortWrite8(0xE0, 0x22);
  SetRecord(0x22, offset, count);
  Report();
  FlashRequest(0x22, offset, count);
}
// A dry run counts one block per call whatever `count` is; the 4-byte signature write at the end
// of the sequence enters the total this way. In a real run the data must be in DataBuffer before
// the request, which itself carries only offset and length.
void FlashWrite(u32 offset, const u8* data, u32 count) {
  if (g_run.counting) {
    ++VEKEX_block_count;
    return;
  }
  Copy(DataBuffer(), data, count);
  PortWrite8(0xE0, 0x23);
  SetRecord(0x23, offset, count);
  // The record holds the complement of the sum of the 32-bit words, modulo 2^32: words 1 and 2
  // give ~3 = 0xFFFFFFFC. Up to 3 bytes after the last whole word are left out.
  u32 sum = 0;
  for (u32 i = 0; i + 4 <= count; i += 4) sum += Read32(data + i);
  g_run.record.Checksum = ~sum;
  Report();
  FlashRequest(0x23, offset, count);
}

// Rounds up: 4096 bytes are 1 block, 4097 are 2.
u32 Blocks(u32 size) { return (size + kBlock - 1) / kBlock; }

// One block done. The count never wraps below 0 (an update without the
// counting run before it has nothing to count down from).
void TakeBlock() {
  if (VEKEX_block_count != 0) --VEKEX_block_count;
}

// Erases, writes and reads back block by block, with up to 20 retries after the first attempt. A
// block that never matches is added to blocks_left and the loop goes on, so the remaining blocks
// are still written and FlashSequence reports the failure at its end.
void BlockLoop(u32 offset, const u8* data, u32 size) {
  if (g_run.counting) {
    VEKEX_block_count += Blocks(size);
    return;
  }
  const u8* flash = FlashView();
  for (u32 at = 0; at < size; at += kBlock) {
    const u32 count = size - at < kBlock ? size - at : kBlock;
    // The read-back compare of the first block leaves the volume header out: with a 72-byte header
    // it covers 4096 - 72 = 4024 bytes, starting at byte 72. Data without "_FVH" gives 0 and is
    // compared whole.
    const u32 skip = at == 0 ? FvHeaderLength(data, size) : 0;
    u32 retries = 20;
    for (;;) {
      // A block that already matches is left alone, except the last one: there size - at is at
      // most 4096, so it is erased and written regardless.
      if (size - at > kBlock && Equal(flash + offset + at, data + at, count)) {
        TakeBlock();
        Report();
        break;
      }
      FlashErase(offset + at, count);
      FlashWrite(offset + at, data + at, count);
      // `skip` is capped at `count`, because a header longer than the block would make the
      // unsigned difference wrap to a huge length.
      if (Equal(flash + offset + at + skip, data + at + skip, count - (skip < count ? skip : count))) {
        TakeBlock();
        break;
      }
      if (retries == 0) {
        ++g_run.blocks_left;
        TakeBlock();
        break;
      }
      --retries;
      ++VEKEX_block_count;
    }
  }
}

void WriteRegion(const char* name) {
  const Region* r = FindRegion(name);
  // A name missing from the board's table is passed over in both runs, so it adds nothing to the
  // total either.
  if (r == nullptr) return;
  if (g_run.counting) {
    VEKEX_block_count += Blocks(r->size);
    return;
  }
  // A region that matches as a whole is left alone, its last block included. Its blocks are still
  // taken off one by one, because the counting run added them without comparing.
  if (Equal(FlashView() + r->offset, g_run.image + r->offset, r->size)) {
    for (u32 i = 0; i < Blocks(r->size); ++i) {
      Report();
      TakeBlock();
    }
    Report();
    return;
  }
  BlockLoop(r->offset, g_run.image + r->offset, r->size);
}

void EraseRegion(const char* name) {
  const Region* r = FindRegion(name);
  if (r != nullptr) FlashErase(r->offset, r->size);
}

// Puts the running firmware's BSA_ data into the new image in memory, so that writing FV_US_MAIN
// afterwards keeps it. The copy starts after the 8-byte tag and length and needs equal lengths on
// both sides; otherwise the image keeps its own data.
void CarryBsaOver() {
  const Region* r = FindRegion("FV_US_MAIN");
  const u8* running = FindBsa(FlashView() + r->offset, r->size);
  u8* image = const_cast<u8*>(FindBsa(g_run.image + r->offset, r->size));
  if (running == nullptr || image == nullptr) return;
  const u32 length = Read32(running + 4);
  if (length != Read32(image + 4)) return;
  const u32 end = r->offset + r->size;
  if (static_cast<u32>(running - FlashView()) + 8 + length > end ||
      static_cast<u32>(image - g_run.image) + 8 + length > end)
    return;
  Copy(image + 8, running + 8, length);
}

u8 g_scratch[kRecordAreaSize];

// Runs in the dry run too, because whether the new image has a "SICF" record decides whether the
// record area's blocks belong in the total.
bool MergeRecordArea() {
  return MergeRecords(FlashView() + kRecordArea, g_run.image + kRecordArea, g_scratch);
}

// 0, or 0x80001001 when a block did not take its new contents.
u32 FlashSequence() {
  // The dry run and the real one take this same path, so the total counted first follows the same
  // choice of regions as the writes.
  const u32 flags = g_run.flags;
  const bool selected = flags & kSelectedOnly;
  const bool us_main = !selected || (flags & kReplaceUsMain);
  const u32 signature = FindRegion("FV_US_MAIN")->offset + 40;
  SetMessage("Image outdated. ");
  g_run.record.DataBuffer = DataBufferAddress();
  PortWrite8(0x80, 0xF0);
  FlashBegin();
  if ((flags & kClearNv) && !g_run.counting) FlashClearNv();
  if (!(flags & kReplaceUsMain) && !g_run.counting) CarryBsaOver();
  // CMOS 0x6D holds 0x5A from here until the sequence has finished and sets it back to 0, so an
  // interrupted run leaves the 0x5A behind.
  CmosWrite(0x6D, 0x5A);
  if (us_main) {
    PortWrite8(0x80, 0xF1);
    // The volume goes to flash with its signature blanked, and the image gets "_FVH" back right
    // after for the final write. If the run stops in between, FvPresent does not see FV_US_MAIN as
    // a volume. The blank also makes the region differ from a flash that still has "_FVH", so the
    // first block is rewritten, and FvHeaderLength gives 0, so it is compared whole.
    if (!g_run.counting) Write32(g_run.image + signature, 0xFFFFFFFF);
    WriteRegion("FV_US_MAIN");
    if (!g_run.counting) Copy(g_run.image + signature, "_FVH", 4);
  }
  if (!selected) {
    // Both areas are erased before the FV_BB volumes change and are written from the image further
    // down, NVRAM_BACKUP first. Erasing adds nothing to the block total.
    EraseRegion("NVRAM");
    EraseRegion("NVRAM_BACKUP");
    PortWrite8(0x80, 0xF2);
    WriteRegion("SECOND_FV_BB_AMD_FEATURE_FV");
    WriteRegion("FV_BB");
    WriteRegion("FV_BB_AMD_FEATURE_FV");
  }
  if (!selected || (flags & kClearNv)) {
    PortWrite8(0x80, 0xFC);
    WriteRegion("NVRAM_BACKUP");
    PortWrite8(0x80, 0xFD);
    WriteRegion("NVRAM");
  }
  FlashEnd();
  FlashBegin();
  if (!selected) {
    PortWrite8(0x80, 0xF3);
    WriteRegion("FV_MAIN");
    PortWrite8(0x80, 0xF4);
    WriteRegion("FchFirmwareHeader");
    WriteRegion("UlxPspData");
    PortWrite8(0x80, 0xF5);
    WriteRegion("RomReserved");
    WriteRegion("ZelkRomReserved");
    if (MergeRecordArea()) {
      PortWrite8(0x80, 0xE0);
      BlockLoop(kRecordArea, g_run.image + kRecordArea, kRecordAreaSize);
    }
  }
  if (flags & kFvBackup) {
    PortWrite8(0x80, 0xE0);
    WriteRegion("FV_BACKUP");
  }
  if (us_main) {
    PortWrite8(0x80, 0xFE);
    // Fills in the four bytes left at 0xFF, after all regions of this run. No erase is needed,
    // since flash bits can go from 1 to 0 without one, and an erase would take the rest of the
    // block with it.
    FlashWrite(signature, g_run.image + signature, 4);
  }
  // The signature write is not taken off the count and retries add to it, so a real run sets it to
  // 0 at the end. After a dry run the count stays, being the result.
  if (!g_run.counting) VEKEX_block_count = 0;
  FlashEnd();
  PortWrite8(0x80, 0xFF);
  CmosWrite(0x6D, 0);
  // The sequence runs to its end whatever a block did, but a flash that
  // does not hold the new image is not a successful update.
  if (g_run.blocks_left != 0) {
    SetMessage("Failed to securely load BIOS.");
    return 0x80001001;
  }
  SetMessage("BIOS update successfully completed. ");
  if (!g_run.counting && (flags & kSetFtmFlag) && PrepareVariables() == 0) {
    const u8 one = 1;
    SetVariable(u"FTMActiveFlag", kFtmGuid, 7, 1, &one);
    ReleaseVariables();
  }
  return 0;
}

// --- checks -----------------------------------------------------------------
u8 g_identity[157];

// The identity block of the running firmware, from the top 16 MiB.
u32 FindIdentity() {
  // The block is copied into g_identity, so the mapping can be released at once and later checks
  // read the copy.
  Mapping window;
  if (!MapRange(window, kIdentityWindow, kIdentityWindowSize)) {
    Release(window);
    return 0x80000010;
  }
  const bool found = FindIdentityBlock(window.linear, kIdentityWindowSize, g_identity);
  Release(window);
  return found ? 0 : 0x80000010;
}

// Equal up to and including the terminator of `text`; what follows in the field does not matter.
// `text` must be terminated, since its array can be shorter than `max`: VEKEX_customer has 8 bytes
// and is compared with a `max` of 32.
bool SameCString(const u8* field, const char* text, u32 max) {
  for (u32 i = 0; i < max; ++i) {
    if (field[i] != static_cast<u8>(text[i])) return false;
    if (text[i] == 0) return true;
  }
  return true;
}

// Prepares and releases the flash itself, which is why it runs within IdentityChecks, before the
// update prepares the flash for its own use.
bool FvPresent() {
  if (PrepareFlash() != 0) {
    ReleaseFlash();
    return false;
  }
  static const char* const kVolumes[] = {"NVRAM", "FV_US_MAIN", "FV_MAIN", "FV_BB", "FV_BB_AMD_FEATURE_FV"};
  bool ok = true;
  for (const char* name : kVolumes) {
    const Region* r = FindRegion(name);
    if (r != nullptr && !Equal(FlashView() + r->offset + 40, "_FVH", 4)) ok = false;
  }
  ReleaseFlash();
  return ok;
}

// FindIdentity comes ahead of the kSkipIdentity test because RollbackAllows needs the version
// bytes even then. A selected-only run leaves the other volumes as they are, so it also asks that
// the listed ones are present, unless kSkipFvCheck is set.
u32 IdentityChecks(u32 flags) {
  const u32 found = FindIdentity();
  if (found != 0) return found;
  if (flags & kSkipIdentity) return 0;
  if (!Equal(g_identity + 106, "Q4417", 5)) return 0x80000001;
  if (!SameCString(g_identity + 14, VEKEX_mb, 60)) return 0x80000002;
  if (!SameCString(g_identity + 74, VEKEX_customer, 32)) return 0x80000004;
  if (g_identity[11] > 1) return 0x80000005;
  if ((flags & kSelectedOnly) && !(flags & kSkipFvCheck) && !FvPresent()) return 0x80000009;
  return 0;
}

// Refuses when the setting is 2 and the running version, byte 12 * 100 + byte 13, is above 1807:
// 18.07 gives 1807 and passes, 18.08 gives 1808 and does not. The setting comes from its own
// variable, else from byte 284 of Setup, else it counts as 1, which allows the update.
bool RollbackAllows() {
  if (PrepareVariables() != 0) {
    ReleaseVariables();
    return false;
  }
  u8 setting = 1;
  u32 size = 1;
  u64 s = GetVariable(u"ImageRollbackSetting", kSetupGuid, nullptr, &size, &setting);
  // Error status 5 is UEFI's buffer-too-small. The call is repeated only if the size it reported
  // fits the buffer after all.
  if (s == (kStatusError | 5) && size <= 1) s = GetVariable(u"ImageRollbackSetting", kSetupGuid, nullptr, &size, &setting);
  if (s != 0) {
    static u8 setup[363];
    size = sizeof setup;
    s = GetVariable(u"Setup", kSetupGuid, nullptr, &size, setup);
    if (s == (kStatusError | 5) && size <= sizeof setup) s = GetVariable(u"Setup", kSetupGuid, nullptr, &size, setup);
    setting = s == 0 ? setup[284] : 1;
  }
  ReleaseVariables();
  const u32 running = g_identity[12] * 100u + g_identity[13];
  return !(setting == 2 && running > 1807);
}

// `capsule` must point to 0x2001000 readable bytes. No length is passed in, so the caller answers
// for that.
u32 CapsuleChecks(u8* capsule) {
  if (!SecureFlashAvailable()) return 0x80001002;
  if (!Equal(capsule, kCapsuleGuid, 16) || Read32(capsule + 16) != 0x1000) {
    SetMessage("The file format is not correct. Ensure that the filename extension is .CAP.");
    return 0x80001000;
  }
  // The image must lie inside the file: an offset past the header would
  // read beyond the caller's buffer.
  const u32 image_offset = capsule[28] | capsule[29] << 8;
  // The offset has 16 bits, so the sum cannot overflow. 0x1000 + 0x2000000 just fits, and an
  // offset of 0x1001 is refused.
  if (image_offset + kFlashSize > kCapsuleSize) {
    SetMessage("The file format is not correct. Ensure that the filename extension is .CAP.");
    return 0x80001000;
  }
  if (Read32(capsule + 24) != kCapsuleSize) {
    SetMessage("Failed to securely load BIOS.");
    return 0x80001001;
  }
  if (g_run.counting && !UploadImage(capsule, kCapsuleSize, nullptr)) {
    SetMessage("Failed to securely load BIOS.");
    return 0x80001001;
  }
  // 0 means no request. kRuntime asks for 4 in both runs. Without it the counting run asks for
  // nothing, and the writing run asks for 4 when the caller's low word is 0x0300 and for 2
  // otherwise.
  int operation = 0;
  if (g_run.flags & kRuntime) operation = 4;
  else if (!g_run.counting) operation = (VEKEX_caller_id & 0xFFFF) == 0x0300 ? 4 : 2;
  if (operation != 0 && !RequestUpdateMethod(static_cast<u8>(operation), kCapsuleSize)) {
    SetMessage("Security verification failed.");
    return 0x80001002;
  }
  // Set last, so the pointer stays null until the checks above have passed.
  g_run.image = capsule + (capsule[28] | capsule[29] << 8);
  return 0;
}

// 0: run the sequence; 1: end with 0 and write nothing; else the code.
u32 CallerRule() {
  // `second` is the upper byte of `low`. Without kRuntime a writing call needs second 1 and a low
  // word other than 0x0101: 0x0102 writes, while 0x0101 and 0x0200 end with 1. With kRuntime,
  // second 2 is let through as well, but only for a selected run that names a part.
  const u32 flags = g_run.flags;
  const u32 low = VEKEX_caller_id & 0xFFFF;
  const u32 second = (VEKEX_caller_id >> 8) & 0xFF;
  if (flags & kRuntime) {
    if (second == 1) return 0;
    if (second == 2 && (flags & kSelectedOnly) && (flags & (kClearNv | kFvBackup | kReplaceUsMain))) return 0;
    SetMessage("Image integrity check failed.");
    return 0x80000007;
  }
  if (!(flags & kCheckOnly) && (low == 0x0101 || low == 0x0200 || low == 0x0300 || second != 1)) return 1;
  return 0;
}

}  // namespace

extern "C" {

TESLUM_API DWORD VEKEX_check_bios_sw_version(void) { return 4; }

// The loader's entry: nothing to set up, the state starts compiled in.
TESLUM_LOADER_ENTRY BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return 1; }

// Each message is set before the steps it stands for, so a plain return on failure leaves the
// matching text. `length` is the buffer's capacity on entry and becomes the image size on success
// only.
TESLUM_API DWORD VEKEX_get_bios_image(BYTE* buffer, DWORD* length) {
  SetMessage("Incorrect bios size in DMI.");
  if (length == nullptr || buffer == nullptr || *length < kFlashSize) return 0x80000021;
  u32 found = FindIdentity();
  if (found == 0 && !Equal(g_identity + 106, "Q4417", 5)) found = 0x80000001;
  if (found != 0) return found;
  SetMessage("Driver shell error.");
  const u32 prepared = PrepareFlash();
  if (prepared != 0) return prepared;
  Copy(buffer, FlashView(), kFlashSize);
  ReleaseFlash();
  *length = kFlashSize;
  SetMessage("Image read successfully completed.");
  return 0;
}

TESLUM_API DWORD VEKEX_update_bios_firmware(BYTE* image, ULONG_PTR context, DWORD flags) {
  // Caller id 0 loses its flags, kSkipIdentity included. CallerRule then sees second byte 0 and
  // gives 1, so the capsule is checked and nothing is written.
  if (VEKEX_caller_id == 0) flags = 0;
  g_run = Run();
  g_run.context = context;
  g_run.flags = flags;
  g_run.counting = flags & kCheckOnly;
  // Has to come before RollbackAllows, which reads the version from the g_identity filled here.
  u32 code = IdentityChecks(flags);
  if (code != 0) return code;
  if (!RollbackAllows()) {
    SetMessage("Security verification failed.");
    return 0x80001002;
  }
  SetMessage("Driver shell error.");
  code = PrepareFlash();
  if (code != 0) return code;
  SetMessage("Image integrity check failed.");
  code = image == nullptr ? 0x80001000 : CapsuleChecks(image);
  if (code == 0) {
    const u32 rule = CallerRule();
    if (rule == 0) code = FlashSequence();
    // Verified and left for the next reset (or for nobody): a success, so
    // the failure text preset before the capsule checks must not stay.
    if (rule == 1) SetMessage("Image validation sucessfully completed. ");
    if (rule != 0) code = rule == 1 ? 0 : rule;
  }
  ReleaseFlash();
  return code;
}

// Meant to run before the real update: it restarts VEKEX_block_count at 0 and leaves the total
// there, and the update counts down from it. Callers outside the accepted ids are turned away
// before any check runs.
TESLUM_API DWORD VEKEX_check_bios_image(BYTE* image, ULONG_PTR context, DWORD flags) {
  VEKEX_block_count = 0;
  const u32 low = VEKEX_caller_id & 0xFFFF;
  const bool accepted = ((VEKEX_caller_id >> 8) & 0xFF) == 1 || low == 0x0200 || low == 0x0202 ||
                        low == 0x2101 || low == 0x0300;
  if (!accepted) return 0x80000022;
  const u32 code = VEKEX_update_bios_firmware(image, context, flags | kCheckOnly);
  if (code == 0) SetMessage("Image validation sucessfully completed. ");
  return code;
}

TESLUM_API DWORD VEKEX_platform_specific_update_pre_check(int32_t check, DWORD* result) {
  if (result != nullptr) *result = 0;
  if (check != 3) return 0xFFFFFFFF;
  u8 setup[363];
  // The 0xFF filling makes byte 202 nonzero when Setup cannot be read, so the result is then 2. A
  // stored 0 in that byte gives 3.
  Fill(setup, 0xFF, sizeof setup);
  if (PrepareVariables() == 0) {
    u32 size = sizeof setup;
    GetVariable(u"Setup", kSetupGuid, nullptr, &size, setup);
  }
  ReleaseVariables();
  if (result != nullptr) *result = (setup[202] == 0 ? 1u : 0u) | 2u;
  return 0;
}

}  // extern "C"
