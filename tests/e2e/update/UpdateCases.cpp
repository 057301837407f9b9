/*
 * Supplies the update tests with a table of cases and the bytes they need: signed capsules, the
 * running flash, and a model of the flash a successful update leaves. An image is generated, given
 * its record area and then signed; the result is kept per capsule kind for the life of the
 * process, so capsules, images and keys of one run belong together. ExpectedFlash composes its
 * result region by region on copies, leaving the kept images unchanged.
 */
#include "tests/e2e/update/UpdateCases.h"

#include <cstring>
#include <map>
#include <stdexcept>

#include "tools/capsule/Capsule.h"
#include "tools/capsule/image/FlashImage.h"
#include "tools/capsule/image/Layout.h"

namespace update_e2e {

namespace {

constexpr uint32_t kFullBlocks = 8037;  // every written region, + 4 record area, + 1 signature

// The outcome check compares messages exactly, so their spelling here has to match the library's
// letter for letter. Rows that stop after the block count leave the remaining fields to
// UpdateCase's defaults.
const std::vector<UpdateCase> kCases = {
    // name, caller, flags, capsule, running, rollback, check code/message/blocks, update code/message, flashes, recorded
    {"runtime update, every region new", 0x0105, kRuntime, CapsuleKind::kNewRelease, RunningKind::kThisBoard, -1,
     0, "Image validation sucessfully completed. ", kFullBlocks},
    {"runtime update with FV_BACKUP", 0x0105, kRuntime | kFvBackup, CapsuleKind::kNewRelease, RunningKind::kThisBoard,
     -1, 0, "Image validation sucessfully completed. ", kFullBlocks + 16},
    {"selected: FV_BACKUP only, caller of the second kind", 0x0202, kRuntime | kSelectedOnly | kFvBackup,
     CapsuleKind::kNewRelease, RunningKind::kThisBoard, -1, 0, "Image validation sucessfully completed. ", 16},
    {"selected: NVRAM regions after ClearNV", 0x0105, kRuntime | kSelectedOnly | kClearNv, CapsuleKind::kNewRelease,
     RunningKind::kThisBoard, -1, 0, "Image validation sucessfully completed. ", 64},
    {"selected: FV_US_MAIN replaced", 0x0105, kRuntime | kSelectedOnly | kReplaceUsMain, CapsuleKind::kNewRelease,
     RunningKind::kThisBoard, -1, 0, "Image validation sucessfully completed. ", 65},
    {"runtime update, nothing differs", 0x0105, kRuntime, CapsuleKind::kUnchanged, RunningKind::kThisBoard, -1, 0,
     "Image validation sucessfully completed. ", kFullBlocks},
    {"update at the next reset", 0x0101, 0, CapsuleKind::kNewRelease, RunningKind::kThisBoard, -1, 0,
     "Image validation sucessfully completed. ", kFullBlocks, 0, "Image validation sucessfully completed. ", false,
     true},
    // Refusals: nothing is written.
    {"running firmware of another model", 0x0105, kRuntime, CapsuleKind::kNewRelease, RunningKind::kOtherModel, -1,
     0x80000002, "Image read successfully completed.", 0, 0, "", false},
    {"capsule for another project", 0x0105, kRuntime, CapsuleKind::kOtherProject, RunningKind::kThisBoard, -1, 0x80001002,
     "Security verification failed.", 0, 0, "", false},
    {"older release with rollback protection", 0x0105, kRuntime, CapsuleKind::kOlderRelease, RunningKind::kThisBoard,
     2, 0x80001002,
     "Security verification failed.", 0, 0, "", false},
    {"capsule changed after signing", 0x0105, kRuntime, CapsuleKind::kTampered, RunningKind::kThisBoard, -1, 0x80001002,
     "Security verification failed.", 0, 0, "", false},
    {"capsule signed with another key", 0x0105, kRuntime, CapsuleKind::kOtherKey, RunningKind::kThisBoard, -1, 0x80001002,
     "Security verification failed.", 0, 0, "", false},
    {"unknown caller", 0xFFFFFFFF, kRuntime, CapsuleKind::kNewRelease, RunningKind::kThisBoard, -1, 0x80000022,
     "Image read successfully completed.", 0, 0, "", false},
    {"caller not allowed to flash at runtime", 0x0200, kRuntime, CapsuleKind::kNewRelease, RunningKind::kThisBoard,
     -1, 0x80000007, "Image integrity check failed.", 0, 0, "", false},
};

// Copying with memcpy works at any alignment, which record offsets inside a byte buffer need; the
// byte order is the host's.
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// One record: tag, 32-bit length, data, padded to 4 bytes with 0xFF.
Bytes Record(const char tag[4], const std::string& data) {
  // The length field keeps the unpadded size: "first" has 5 bytes, so 8 + (5 + 3) / 4 * 4 makes a
  // 16-byte record with 5 in its length field and 3 trailing bytes of 0xFF.
  Bytes r(8 + (data.size() + 3) / 4 * 4, 0xFF);
  std::memcpy(r.data(), tag, 4);
  Put32(r.data() + 4, static_cast<uint32_t>(data.size()));
  std::memcpy(r.data() + 8, data.data(), data.size());
  return r;
}

// Record areas: the running firmware's holds two records of its own and
// its "SICF"; a new release brings another "SICF" and a record of its own.
void WriteRecordArea(Bytes& image, const std::vector<Bytes>& records) {
  uint8_t* area = image.data() + kRecordArea;
  // Erasing comes first because the 0xFF bytes after the last record are what ends the walk in
  // MergeRecords.
  std::memset(area, 0xFF, kRecordAreaSize);
  std::memcpy(area, "_REC", 4);
  Put32(area + 4, kRecordAreaSize);
  // Records follow the 8-byte head without gaps; together they must fit in the rest of
  // kRecordAreaSize.
  uint32_t at = 8;
  for (const Bytes& r : records) {
    std::memcpy(area + at, r.data(), r.size());
    at += static_cast<uint32_t>(r.size());
  }
}
void RunningRecords(Bytes& image) {
  WriteRecordArea(image, {Record("ABCD", "first"), Record("WXYZ", "next"), Record("SICF", "ZELKSICF")});
}
void ReleaseRecords(Bytes& image) {
  WriteRecordArea(image, {Record("SICF", "SICF of 18.08"), Record("IMGR", "image's own")});
}

struct Keys {
  capsule::KeyPtr platform = capsule::GenerateRsaKey(2048);
  capsule::KeyPtr other = capsule::GenerateRsaKey(2048);
};
const Keys& TheKeys() {
  // One pair for the whole process: the capsules that Make signs and the modulus in
  // PlatformKeyPayload have to come from the same platform key.
  static const Keys keys;
  return keys;
}

// The image is kept beside its capsule because ExpectedFlash takes the plain image, while the
// library is given the capsule.
struct Built {
  Bytes capsule, image;
};

Built Sign(Bytes image, const capsule::KeyPtr& key) {
  capsule::SignOptions sign;
  sign.key = key;
  Built out;
  std::string error;
  if (!capsule::BuildCapsule(image, capsule::DefaultLayout(capsule::kWindowBase), sign, &out.capsule, &error))
    throw std::runtime_error("capsule: " + error);
  // Moved only now, after BuildCapsule has read it. A failed build has thrown by this point, so no
  // caller receives an empty capsule.
  out.image = std::move(image);
  return out;
}

Bytes ReleaseImage(const capsule::ImageOptions& options) {
  Bytes image = capsule::BuildFlashImage(options);
  // The records have to be in place before signing, or the capsule would carry an image without
  // them.
  ReleaseRecords(image);
  return image;
}

capsule::ImageOptions NewRelease() {
  capsule::ImageOptions options;
  // kOtherProject and kOlderRelease start from these options and change one field each, so their
  // images are requested with a single difference from the accepted release.
  options.seed = 2;
  return options;
}

Built Make(CapsuleKind kind) {
  const Keys& keys = TheKeys();
  switch (kind) {
    case CapsuleKind::kUnchanged: {
      // RunningImage returns this same image, which is how the "nothing differs" case gets a
      // capsule equal to the running flash.
      Bytes image = capsule::BuildFlashImage();
      RunningRecords(image);
      return Sign(std::move(image), keys.platform);
    }
    case CapsuleKind::kFvMainOnly: {
      capsule::ImageOptions options;
      options.region_seeds["FV_MAIN"] = 2;
      Bytes image = capsule::BuildFlashImage(options);
      RunningRecords(image);
      return Sign(std::move(image), keys.platform);
    }
    case CapsuleKind::kNewRelease:
      return Sign(ReleaseImage(NewRelease()), keys.platform);
    case CapsuleKind::kTampered: {
      Built b = Make(CapsuleKind::kNewRelease);
      // The flip is made in the finished capsule, after signing; the image kept beside it stays as
      // it was signed.
      b.capsule[0x1000 + 0x1200000] ^= 0x01;  // one byte of FV_MAIN
      return b;
    }
    case CapsuleKind::kOtherKey:
      return Sign(ReleaseImage(NewRelease()), keys.other);
    case CapsuleKind::kOtherProject: {
      capsule::ImageOptions options = NewRelease();
      options.project_tag = "Q4472";
      return Sign(ReleaseImage(options), keys.platform);
    }
    case CapsuleKind::kOlderRelease: {
      capsule::ImageOptions options = NewRelease();
      options.minor = "06";
      return Sign(ReleaseImage(options), keys.platform);
    }
  }
  throw std::logic_error("capsule kind");
}

const Built& Cached(CapsuleKind kind) {
  static std::map<CapsuleKind, Built> built;
  auto it = built.find(kind);
  // Built on first request. A std::map does not move its elements on insertion, so references
  // handed out earlier stay valid when another kind is added.
  if (it == built.end()) it = built.emplace(kind, Make(kind)).first;
  return it->second;
}

void CopyArea(Bytes& to, const Bytes& from, Area a) {
  std::memcpy(to.data() + a.offset, from.data() + a.offset, a.size);
}

// The merged record area: the running firmware's head and its records other
// than "SICF", in order, then the image's "SICF"; the rest erased. No
// "SICF" in the image: the area is not written.
bool MergeRecords(const Bytes& before, const Bytes& image, Bytes& out) {
  auto records = [](const uint8_t* area) {
    std::vector<std::pair<uint32_t, uint32_t>> list;  // offset, padded size
    // The walk starts after the 8-byte head and stops at an erased tag or where no record head
    // fits. The running area gives records at 8, 24 and 36, then stops at 52.
    for (uint32_t at = 8; at + 8 <= kRecordAreaSize && Get32(area + at) != 0xFFFFFFFF;) {
      const uint32_t size = (8 + Get32(area + at + 4) + 3) / 4 * 4;
      if (size > kRecordAreaSize - at) break;
      list.push_back({at, size});
      at += size;
    }
    return list;
  };
  const uint8_t* running = before.data() + kRecordArea;
  const uint8_t* incoming = image.data() + kRecordArea;
  const uint8_t* sicf = nullptr;
  uint32_t sicf_size = 0;
  for (auto [at, size] : records(incoming))
    if (std::memcmp(incoming + at, "SICF", 4) == 0) {
      sicf = incoming + at;
      sicf_size = size;
      break;
    }
  if (sicf == nullptr) return false;
  Bytes area(kRecordAreaSize, 0xFF);
  // The head comes from the running firmware even though the image has one of its own.
  std::memcpy(area.data(), running, 8);
  uint32_t out_at = 8;
  for (auto [at, size] : records(running)) {
    if (std::memcmp(running + at, "SICF", 4) == 0) continue;
    std::memcpy(area.data() + out_at, running + at, size);
    out_at += size;
  }
  // With the records above, "ABCD" stays at 8 and "WXYZ" at 24, the running 16-byte "SICF" is
  // dropped, and the image's 24-byte one goes to 36 and ends at 60. The image's "IMGR" is not
  // taken over.
  std::memcpy(area.data() + out_at, sicf, sicf_size);
  // Writing out only when the merged area is complete lets the caller pass the same buffer as
  // image and out, as ExpectedFlash does; sicf points into that buffer until the copy above.
  std::memcpy(out.data() + kRecordArea, area.data(), kRecordAreaSize);
  return true;
}

}  // namespace

const std::vector<UpdateCase>& UpdateCases() { return kCases; }

const UpdateCase* FindCase(const std::string& name) {
  for (const UpdateCase& c : kCases)
    if (name == c.name) return &c;
  return nullptr;
}

Area RegionArea(const char* name) {
  const capsule::Region* r = capsule::FindRegion(name);
  // A misspelled region name stops the test here instead of passing a null region on.
  if (r == nullptr) throw std::logic_error(std::string("no region ") + name);
  return {r->offset, r->size};
}

const Bytes& RunningImage() { return Cached(CapsuleKind::kUnchanged).image; }

Bytes RunningImageFor(RunningKind kind) {
  // A copy, so changing the model below leaves the cached image as it was.
  Bytes image = RunningImage();
  if (kind == RunningKind::kOtherModel) {
    uint8_t* model = image.data() + capsule::kIdentityOffset + 16 + 14;
    // The 24 characters copied next bring no terminator; zeroing the field first supplies it and
    // removes the rest of a longer old name.
    std::memset(model, 0, 60);
    std::memcpy(model, "KVN-TARLO-K770Q-Q-VENTIS", 24);
  }
  return image;
}

const Bytes& CapsuleFor(CapsuleKind kind) { return Cached(kind).capsule; }
const Bytes& ImageOf(CapsuleKind kind) { return Cached(kind).image; }

const Bytes& PlatformKeyPayload() {
  static const Bytes payload =
      capsule::PlatformKeyPayload(capsule::kCertRsa2048Guid, capsule::Modulus(TheKeys().platform.get()));
  return payload;
}

// What a successful update leaves:
// - FV_US_MAIN (whole updates, or with UPDATE_REPLACE_US_MAIN) from the
//   image, its BSA_ record's data kept from the running firmware unless
//   UPDATE_REPLACE_US_MAIN;
// - whole updates: the boot-block volumes, both NVRAM regions, FV_MAIN, the
//   firmware header, the PSP data and ZelkRomReserved from the image, and the
//   merged record area;
// - UPDATE_SELECTED_ONLY with UPDATE_CLEAR_NV: both NVRAM regions;
// - UPDATE_FV_BACKUP: FV_BACKUP (with the merged record area in a whole update);
// - everything else as it was.
Bytes ExpectedFlash(const Bytes& before, const Bytes& image, uint32_t flags) {
  Bytes out = before;
  // A working copy: running data and merged records are put into it first, and the region copies
  // then take them along.
  Bytes incoming = image;
  const bool selected = flags & kSelectedOnly;
  if (!selected || (flags & kReplaceUsMain)) {
    // The data is kept only if both sides have the record with the same length; otherwise the
    // image's own stays. This has to happen before FV_US_MAIN is copied.
    if (!(flags & kReplaceUsMain) && std::memcmp(before.data() + kBsaRecord, "BSA_", 4) == 0 &&
        std::memcmp(incoming.data() + kBsaRecord, "BSA_", 4) == 0 &&
        Get32(before.data() + kBsaRecord + 4) == Get32(incoming.data() + kBsaRecord + 4))
      std::memcpy(incoming.data() + kBsaRecord + 8, before.data() + kBsaRecord + 8, Get32(before.data() + kBsaRecord + 4));
    CopyArea(out, incoming, RegionArea("FV_US_MAIN"));
  }
  if (!selected) {
    for (const char* name : {"SECOND_FV_BB_AMD_FEATURE_FV", "FV_BB_AMD_FEATURE_FV", "NVRAM_BACKUP", "NVRAM", "FV_MAIN",
                             "FchFirmwareHeader", "UlxPspData", "ZelkRomReserved"})
      CopyArea(out, incoming, RegionArea(name));
    // Merging into incoming, not out, lets the FV_BACKUP copy below take the merged area too.
    // Without a "SICF" in the image, this step leaves the area in out alone.
    if (MergeRecords(before, incoming, incoming)) CopyArea(out, incoming, {kRecordArea, kRecordAreaSize});
  }
  // A whole update has already copied both NVRAM regions, so the flag matters only for a selected
  // one.
  if (selected && (flags & kClearNv)) {
    CopyArea(out, incoming, RegionArea("NVRAM_BACKUP"));
    CopyArea(out, incoming, RegionArea("NVRAM"));
  }
  // Kept after the merge: an earlier copy would bring the image's unmerged records.
  if (flags & kFvBackup) CopyArea(out, incoming, RegionArea("FV_BACKUP"));
  return out;
}

}  // namespace update_e2e
