// 0x8000000D: a setup item and its stored default. Checked on the variables
// and on the flash bytes read back through the flash windows: a default is
// a record of "StdDefaults" (name, then data) whose bytes change in place,
// while the variable's own first record keeps what it had.
#include "BootConfigFixture.h"
#include "sim/machine/FlashPart.h"
#include "sim/oem/DefaultStoreVolume.h"

namespace {

using namespace boot_config_test;

constexpr uint32_t kSetItemAndDefault = 0x8000000D;
constexpr uint64_t kNvMain = 0xFFBE0000, kNvBackup = 0xFFBC0000, kAreaSize = 0x20000;
constexpr uint64_t kFeatureVolume = 0xFFE00000;  // FV_BB_AMD_FEATURE_FV in the window
constexpr uint32_t kFeatureVolumeOffset = 0x1E00000;
const Bytes kNewDelay = {0x34, 0x12};  // "FbDelayTime": 2 bytes at 11 of "Setup"

Bytes Window(sim::Machine& machine, uint64_t address, size_t length) {
  Bytes out(length);
  machine.ReadPhys(address, out.data(), out.size());
  return out;
}

// The NV area the variable store uses now: its file state byte reads 0xF0.
Bytes AreaInUse(sim::Machine& machine) {
  for (uint64_t base : {kNvMain, kNvBackup}) {
    Bytes area = Window(machine, base, kAreaSize);
    if (area[72 + 23] == 0xF0) return area;
  }
  return {};
}

// How often a record with this 8-bit name is followed directly by these data
// bytes (a first record: GUID index, name, data).
size_t CountNamed(const Bytes& flash, const std::string& name, const Bytes& data) {
  Bytes needle(name.begin(), name.end());
  needle.push_back(0);
  needle.insert(needle.end(), data.begin(), data.end());
  size_t count = 0;
  for (auto it = flash.begin(); (it = std::search(it, flash.end(), needle.begin(), needle.end())) != flash.end(); ++it)
    ++count;
  return count;
}

Bytes WithDelay(Bytes setup, const Bytes& delay) {
  std::copy(delay.begin(), delay.end(), setup.begin() + 11);
  return setup;
}

TEST(SetItemAndDefault, SetsTheItemAndTheDefaultInTheNvAreaThatTheNextStartLoads) {
  FlashFile flash;
  Bytes setup;
  {
    Rig rig(flash.Options());
    ASSERT_EQ(rig.Start(), EFI_SUCCESS);
    setup = rig.Get(u"Setup", kSetup);
    ASSERT_EQ(setup.size(), 363u);
    const Bytes patched = WithDelay(setup, kNewDelay);
    const size_t unchanged = CountNamed(AreaInUse(rig.board.machine()), "Setup", setup);
    ASSERT_GE(unchanged, 1u);  // the default (and the variable's first record when it never changed)

    EXPECT_EQ(rig.SendNamed(kSetItemAndDefault, "FbDelayTime", kNewDelay).status, 0u);
    EXPECT_EQ(rig.Get(u"Setup", kSetup), patched);
    EXPECT_EQ(rig.Get(u"FTMActiveFlag", kFtm), Bytes{1});
    const Bytes area = AreaInUse(rig.board.machine());
    EXPECT_EQ(CountNamed(area, "Setup", patched), 1u);  // the default
    EXPECT_EQ(CountNamed(area, "Setup", setup), unchanged - 1);

    // Loading defaults in this boot gives the new default too.
    ASSERT_EQ(rig.SendNamed(0x80000016, "FbDelayTime", {0x01, 0x00}).status, 0u);
    ASSERT_EQ(rig.Send(0x8000000B, 0).status, 0u);
    EXPECT_EQ(rig.Get(u"Setup", kSetup), patched);
    // The same value again: nothing to rewrite.
    const uint64_t operations = rig.board.machine().Flash().Operations();
    EXPECT_EQ(rig.SendNamed(kSetItemAndDefault, "FbDelayTime", kNewDelay).status, 0u);
    EXPECT_EQ(rig.board.machine().Flash().Operations(), operations);
  }
  Rig next(flash.Options());
  ASSERT_EQ(next.Start(), EFI_SUCCESS);
  ASSERT_EQ(next.SendNamed(0x80000016, "FbDelayTime", {0x02, 0x00}).status, 0u);
  ASSERT_EQ(next.Send(0x8000000B, 0).status, 0u);
  EXPECT_EQ(next.Get(u"Setup", kSetup), WithDelay(setup, kNewDelay));
}

// A request the service refuses writes nothing, neither the variables nor
// the flash.
TEST_F(DefaultBoard, RefusedRequestsLeaveVariablesAndFlashAsTheyWere) {
  struct Case {
    const char* what;
    uint16_t parameter;
    Bytes input;
    uint32_t status;
  };
  const Bytes long_name(238, 'A');
  const Case cases[] = {
      {"a name running past the buffer", 240, Ucs2("FbDelayTime"), 2},
      {"an item no table knows", 14, Ucs2("NoSuchItem"), 14},
      {"a name longer than any item's", 236, long_name, 14},
  };
  const auto before = All();
  const Bytes areas = Window(board.machine(), kNvBackup, 2 * kAreaSize);
  for (const Case& c : cases) {
    EXPECT_EQ(Send(kSetItemAndDefault, c.parameter, c.input).status, c.status) << c.what;
    EXPECT_EQ(All(), before) << c.what;
    EXPECT_EQ(Window(board.machine(), kNvBackup, 2 * kAreaSize), areas) << c.what;
  }
}

// The feature volume may carry a store image of its own: a firmware file
// AF516361-... (or CEF5B9A3-...) holding a record area with "StdDefaults".
class FeatureVolumeImage : public ::testing::Test {
 protected:
  enum class Form { kRawFile, kLargeRawFile, kFreeFormRawSection, kFreeFormLargeSection, kFreeFormOtherSection, kOtherType };

  static void Put(Bytes& out, size_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  static Bytes FileHeader(const uint8_t (&name)[16], uint8_t type, uint64_t size, bool large) {
    Bytes header(large ? 32 : 24, 0);
    std::copy(std::begin(name), std::end(name), header.begin());
    header[18] = type;
    header[19] = large ? 0x01 : 0x00;
    if (large)
      Put(header, 24, size, 8);
    else
      Put(header, 20, size, 3);
    header[23] = 0xF8;
    return header;
  }

  // A record area: "StdDefaults" whose data is a store with "Setup".
  static Bytes StoreImage(const Bytes& setup) {
    sim::oem::MemoryVariableStore defaults;
    defaults.Set(u"Setup", sim::oem::VariableGuid::Make(0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}), setup);
    sim::oem::MemoryVariableStore outer;
    outer.Set(u"StdDefaults",
              sim::oem::VariableGuid::Make(0x4599D26F, 0x1A11, 0x49B8, {0xB9, 0x1F, 0x85, 0x87, 0x45, 0xCF, 0xF8, 0x24}),
              sim::oem::BuildDefaultStore(defaults));
    return sim::oem::BuildDefaultStore(outer);
  }

  // The volume: a 72-byte header, an unrelated file, then the image file.
  static Bytes Volume(Form form, const Bytes& image) {
    static const uint8_t kImageName[16] = {0x61, 0x63, 0x51, 0xAF, 0xC5, 0xB4, 0x6E, 0x43,
                                           0xA7, 0xE3, 0xA1, 0x49, 0xA3, 0x1B, 0x14, 0x61};
    static const uint8_t kOtherName[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Bytes volume(72, 0);
    Put(volume, 32, 0x200000, 8);
    std::memcpy(volume.data() + 40, "_FVH", 4);
    Put(volume, 48, 72, 2);
    Bytes other = FileHeader(kOtherName, 0x07, 24 + 13, false);
    other.resize(24 + 13, 0xAB);
    volume.insert(volume.end(), other.begin(), other.end());
    volume.resize((volume.size() + 7) & ~size_t(7), 0xFF);
    Bytes body = image;
    uint8_t type = 0x01;
    bool large = false;
    if (form == Form::kFreeFormRawSection || form == Form::kFreeFormLargeSection || form == Form::kFreeFormOtherSection) {
      type = 0x02;
      const bool large_section = form == Form::kFreeFormLargeSection;
      Bytes section(large_section ? 8 : 4, 0);
      const uint64_t size = section.size() + image.size();
      Put(section, 0, large_section ? 0xFFFFFF : size, 3);
      if (large_section) Put(section, 4, size, 4);
      section[3] = form == Form::kFreeFormOtherSection ? 0x10 : 0x19;
      body.insert(body.begin(), section.begin(), section.end());
    } else if (form == Form::kOtherType) {
      type = 0x07;
    } else if (form == Form::kLargeRawFile) {
      large = true;
    }
    const Bytes header = FileHeader(kImageName, type, (large ? 32 : 24) + body.size(), large);
    volume.insert(volume.end(), header.begin(), header.end());
    volume.insert(volume.end(), body.begin(), body.end());
    return volume;
  }
};

TEST_F(FeatureVolumeImage, TheDefaultIsRewrittenInEveryFormOfTheImageFile) {
  struct Case {
    const char* what;
    Form form;
    bool rewritten;
  };
  const Case cases[] = {
      {"raw file", Form::kRawFile, true},
      {"raw file with a large header", Form::kLargeRawFile, true},
      {"free-form file with a raw section", Form::kFreeFormRawSection, true},
      {"free-form file with a large raw section", Form::kFreeFormLargeSection, true},
      {"free-form file starting with another section", Form::kFreeFormOtherSection, false},
      {"a file of another type", Form::kOtherType, false},
  };
  const Bytes setup(363, 0x5A);
  for (const Case& c : cases) {
    Rig rig(sim::BoardOptions{});
    const Bytes volume = Volume(c.form, StoreImage(setup));
    rig.board.machine().Flash().Load(kFeatureVolumeOffset, volume.data(), static_cast<uint32_t>(volume.size()));
    ASSERT_EQ(rig.Start(), EFI_SUCCESS) << c.what;
    EXPECT_EQ(rig.SendNamed(kSetItemAndDefault, "FbDelayTime", kNewDelay).status, 0u) << c.what;
    const Bytes after = Window(rig.board.machine(), kFeatureVolume, 0x10000);
    EXPECT_EQ(CountNamed(after, "Setup", WithDelay(setup, kNewDelay)), c.rewritten ? 1u : 0u) << c.what;
    EXPECT_EQ(CountNamed(after, "Setup", setup), c.rewritten ? 0u : 1u) << c.what;
    // Only the item's bytes changed.
    Bytes expected = Window(rig.board.machine(), kFeatureVolume, 0x10000);
    std::copy(volume.begin(), volume.end(), expected.begin());
    if (c.rewritten) {
      const auto at = std::search(expected.begin(), expected.end(), setup.begin(), setup.end());
      std::copy(kNewDelay.begin(), kNewDelay.end(), at + 11);
    }
    EXPECT_EQ(after, expected) << c.what;
    // And the NV area's default too.
    EXPECT_EQ(CountNamed(AreaInUse(rig.board.machine()), "Setup", rig.Get(u"Setup", kSetup)), 1u) << c.what;
  }
}

// A store image whose default is shorter than the item's place ends the
// command before anything is written.
TEST_F(FeatureVolumeImage, AnImageWhoseDefaultIsTooShortIsRefusedAndNothingChanges) {
  Rig rig(sim::BoardOptions{});
  const Bytes volume = Volume(Form::kRawFile, StoreImage(Bytes(8, 0x5A)));
  rig.board.machine().Flash().Load(kFeatureVolumeOffset, volume.data(), static_cast<uint32_t>(volume.size()));
  ASSERT_EQ(rig.Start(), EFI_SUCCESS);
  const auto before = rig.All();
  const Bytes setup = rig.Get(u"Setup", kSetup);
  EXPECT_EQ(rig.SendNamed(kSetItemAndDefault, "FbDelayTime", kNewDelay).status, 10u);  // EFI_VOLUME_CORRUPTED
  // The factory-mode flag is set first; nothing else changed.
  auto after = rig.All();
  after.erase({u"FTMActiveFlag", std::string(reinterpret_cast<const char*>(&kFtm), sizeof kFtm)});
  EXPECT_EQ(after, before);
  EXPECT_EQ(CountNamed(AreaInUse(rig.board.machine()), "Setup", WithDelay(setup, kNewDelay)), 0u);
  EXPECT_EQ(Window(rig.board.machine(), kFeatureVolume, volume.size()), volume);
}

// A power cut at any flash operation of the command: at the next start every
// variable is as it was, "Setup" holds the old or the new value, and the
// stored default (what loading defaults gives) is the old or the new one.
TEST(SetItemAndDefault, APowerCutAtAnyFlashOperationLosesNothing) {
  FlashFile flash;
  const Bytes baseline = flash.Save();
  std::map<std::pair<std::u16string, std::string>, Bytes> before;
  Bytes setup;
  uint64_t operations = 0;
  {
    Rig rig(flash.Options());
    ASSERT_EQ(rig.Start(), EFI_SUCCESS);
    before = rig.All();
    setup = rig.Get(u"Setup", kSetup);
    const uint64_t start = rig.board.machine().Flash().Operations();
    ASSERT_EQ(rig.SendNamed(kSetItemAndDefault, "FbDelayTime", kNewDelay).status, 0u);
    operations = rig.board.machine().Flash().Operations() - start;
  }
  ASSERT_GT(operations, 2u);
  const Bytes patched = WithDelay(setup, kNewDelay);
  const auto ftm = std::make_pair(std::u16string(u"FTMActiveFlag"), std::string(reinterpret_cast<const char*>(&kFtm), sizeof kFtm));
  const auto setup_key = std::make_pair(std::u16string(u"Setup"), std::string(reinterpret_cast<const char*>(&kSetup), sizeof kSetup));
  for (uint64_t n = 1; n <= operations; ++n) {
    for (uint32_t done : {0u, 1u}) {
      flash.Restore(baseline);
      uint32_t answered = 0xFFFFFFFF;
      {
        Rig rig(flash.Options());
        ASSERT_EQ(rig.Start(), EFI_SUCCESS);
        rig.board.machine().Flash().CutPowerAfter(n, done);
        answered = rig.SendNamed(kSetItemAndDefault, "FbDelayTime", kNewDelay).status;
      }
      Rig next(flash.Options());
      ASSERT_EQ(next.Start(), EFI_SUCCESS) << n << "/" << done;
      auto seen = next.All();
      seen.erase(ftm);
      const Bytes now = seen[setup_key];
      EXPECT_TRUE(now == setup || now == patched) << n << "/" << done;
      if (answered == 0) {
        EXPECT_EQ(now, patched) << "success reported for a value not stored, " << n << "/" << done;
      }
      seen[setup_key] = setup;
      auto expected = before;
      expected.erase(ftm);
      EXPECT_EQ(seen, expected) << n << "/" << done;
      ASSERT_EQ(next.Send(0x8000000B, 0).status, 0u) << n << "/" << done;
      const Bytes loaded = next.Get(u"Setup", kSetup);
      EXPECT_TRUE(loaded == setup || loaded == patched) << n << "/" << done;
      EXPECT_EQ(next.board.machine().Flash().SetBitAttemptCount(), 0u) << n << "/" << done;
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
