// The update cases every runner of the update library goes through (the
// 64-bit library in-process, either library against a served board, the
// Windows DLLs under wine): what the host does, what the library must
// answer, and what the flash must hold afterwards. The oracle for the flash
// is built from the running firmware's bytes and the capsule tool's input
// image, not from the library's code.
//
// The running firmware of every case is `RunningImage()`: the capsule tool's
// image of release 18.07 with a record area and BSA_ record of its own,
// signed, so its embedded header is a real one. Capsules come from
// `CapsuleFor(kind)`; keys and capsules are made once per program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace update_e2e {

using Bytes = std::vector<uint8_t>;

// Update flags.
constexpr uint32_t kCheckOnly = 0x80000000, kSkipIdentity = 0x8, kRuntime = 0x10, kSelectedOnly = 0x100,
                   kFvBackup = 0x400, kClearNv = 0x800, kReplaceUsMain = 0x1000, kSkipFvCheck = 0x2000;

enum class CapsuleKind {
  kNewRelease,     // every region's content differs from the running firmware
  kFvMainOnly,     // only FV_MAIN differs (and the embedded header that signs it)
  kUnchanged,      // the running firmware itself, signed again
  kTampered,       // kNewRelease with one byte of FV_MAIN changed after signing
  kOtherKey,       // kNewRelease signed with a key the board does not know
  kOtherProject,   // its firmware identifier names another project
  kOlderRelease,   // firmware identifier 18.06
};

enum class RunningKind {
  kThisBoard,
  kOtherModel,  // the running firmware's identity block names another model
};

struct UpdateCase {
  const char* name;
  uint32_t caller_id;
  uint32_t flags;  // for the check and the update
  CapsuleKind capsule;
  RunningKind running = RunningKind::kThisBoard;
  int rollback_setting = -1;  // "ImageRollbackSetting" on the board; -1: absent
  // The check.
  uint32_t check_code = 0;
  const char* check_message = "Image validation sucessfully completed. ";
  uint32_t check_blocks = 0;
  // The update (only when the check passed).
  uint32_t update_code = 0;
  const char* update_message = "BIOS update successfully completed. ";
  // false: the flash stays byte for byte as it was.
  bool flashes = true;
  // The capsule waits in the secure flash service for the next reset.
  bool recorded_for_reset = false;
};

const std::vector<UpdateCase>& UpdateCases();
const UpdateCase* FindCase(const std::string& name);

// --- Images and capsules ----------------------------------------------------------
// The running firmware's 32 MiB (NVRAM regions erased: the variable store
// formats them when it starts). The variants patch it as the kind says.
const Bytes& RunningImage();
Bytes RunningImageFor(RunningKind kind);
// The capsule file and the 32 MiB image inside it (after signing).
const Bytes& CapsuleFor(CapsuleKind kind);
const Bytes& ImageOf(CapsuleKind kind);
// The platform key HOB payload of the board (the capsule tool's key format).
const Bytes& PlatformKeyPayload();

// The flash after a successful update with these flags, from the flash
// before it and the new image (see the cpp for the rules).
Bytes ExpectedFlash(const Bytes& before, const Bytes& image, uint32_t flags);

// --- Places in the image ---------------------------------------------------------------
struct Area {
  uint32_t offset, size;
};
Area RegionArea(const char* name);
constexpr uint32_t kRecordArea = 0x1B74000, kRecordAreaSize = 0x4000;
constexpr uint32_t kBsaRecord = 0x1B80100;  // "BSA_", length 32, data
constexpr uint32_t kBsaLength = 32;

}  // namespace update_e2e
