// boardsim backup FILE: the running firmware read through the update
// library's VEKEX_get_bios_image.
// boardsim update CAPSULE [--runtime] [--flags N] [--caller-id N]: check the
// capsule (VEKEX_check_bios_image), then flash it (VEKEX_update_bios_firmware)
// with a progress bar from the library's progress records and
// VEKEX_block_count; prints VEKEX_message. With --runtime the capsule is
// flashed now (caller 0x0105 unless given) and the exit is 0 only when the
// flash was written; without it the capsule is left with the secure flash
// service for the next reset (caller 0x0101 unless given) and the exit is 0
// when the library accepted it. Both start SignatureVerifier, Brevane and
// Ostrel on the board and take --flash FILE, --platform-key FILE (the key
// payload `capsule key` writes; without it the secure flash service does
// not start) and --json.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sim/board/Board.h"
#include "sim/vekio/VekioSim.h"
#include "tools/boardsim/Commands.h"
#include "tools/boardsim/Output.h"
#include "tools/boardsim/Sections.h"

namespace boardsim {

namespace {

constexpr uint32_t kFlashSize = 0x2000000;
constexpr uint32_t kCheckOnly = 0x80000000, kRuntime = 0x10;

// The library image, loaded as a host update program loads it.
class Library {
 public:
  Library() {
    const std::string path = std::string(BOARD_BINARY_DIR) + "/update/libTeslumX64.so";
    image_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (image_ == nullptr) std::fprintf(stderr, "boardsim: cannot load %s: %s\n", path.c_str(), dlerror());
  }
  ~Library() {
    if (image_ != nullptr) dlclose(image_);
  }
  bool Loaded() const { return image_ != nullptr; }
  template <typename T>
  T* Get(const char* name) const {
    return reinterpret_cast<T*>(dlsym(image_, name));
  }
  std::string Message() const { return Get<const char>("VEKEX_message"); }

 private:
  void* image_ = nullptr;
};

struct UpdateBoard {
  explicit UpdateBoard(const Args& args) : board(BoardOptionsFrom(args)) {
    for (const char* module : {"SignatureVerifier", "Brevane", "Ostrel"}) {
      const EFI_STATUS status = board.smm().LoadModule(module);
      if (status != EFI_SUCCESS) std::fprintf(stderr, "boardsim: %s did not start (%s)\n", module, StatusText(status).c_str());
    }
  }
  sim::Board board;
};

uint32_t ParseWord(const std::string& text, uint32_t fallback) {
  if (text.empty()) return fallback;
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

}  // namespace

int CmdBackup(const Args& args) {
  if (args.words.size() != 1) {
    std::fprintf(stderr, "usage: boardsim backup FILE [--flash FILE] [--platform-key FILE] [--caller-id N] [--json]\n");
    return 2;
  }
  UpdateBoard run(args);
  Library library;
  if (!library.Loaded()) return 1;
  *library.Get<uint32_t>("VEKEX_caller_id") = ParseWord(args.Option("caller-id"), 0x0105);
  std::vector<uint8_t> buffer(kFlashSize);
  uint32_t length = kFlashSize;
  const uint32_t code = library.Get<uint32_t(uint8_t*, uint32_t*)>("VEKEX_get_bios_image")(buffer.data(), &length);
  bool written = false;
  if (code == 0) {
    std::ofstream out(args.words[0], std::ios::binary);
    out.write(reinterpret_cast<const char*>(buffer.data()), length);
    written = static_cast<bool>(out);
  }
  if (args.json) {
    Json json;
    json.BeginObject().Str("message", library.Message()).Str("code", Hex(code)).Bool("written", written);
    if (written) json.Str("file", args.words[0]).Num("bytes", length);
    json.EndObject().Print();
  } else {
    std::printf("%s (0x%08X)\n", library.Message().c_str(), code);
    if (written) std::printf("%u bytes written to %s\n", length, args.words[0].c_str());
  }
  if (code == 0 && !written) std::fprintf(stderr, "boardsim: cannot write %s\n", args.words[0].c_str());
  return written ? 0 : 1;
}

int CmdUpdate(const Args& args) {
  if (args.words.size() != 1) {
    std::fprintf(stderr,
                 "usage: boardsim update CAPSULE [--runtime] [--flags N] [--caller-id N] [--flash FILE] "
                 "[--platform-key FILE] [--json]\n");
    return 2;
  }
  std::ifstream in(args.words[0], std::ios::binary);
  std::vector<uint8_t> capsule((std::istreambuf_iterator<char>(in)), {});
  if (!in && capsule.empty()) {
    std::fprintf(stderr, "boardsim: cannot read %s\n", args.words[0].c_str());
    return 1;
  }
  capsule.resize(0x2001000, 0xFF);  // the library reads the whole file size
  UpdateBoard run(args);
  Library library;
  if (!library.Loaded()) return 1;
  const bool runtime = args.Flag("runtime");
  uint32_t flags = ParseWord(args.Option("flags"), 0) & ~kCheckOnly;
  if (runtime) flags |= kRuntime;
  // Without --runtime, a caller whose update ends once the capsule is recorded.
  *library.Get<uint32_t>("VEKEX_caller_id") = ParseWord(args.Option("caller-id"), runtime ? 0x0105 : 0x0101);
  const uint32_t* blocks = library.Get<uint32_t>("VEKEX_block_count");
  const auto check = library.Get<uint32_t(uint8_t*, uintptr_t, uint32_t)>("VEKEX_check_bios_image");
  const auto update = library.Get<uint32_t(uint8_t*, uintptr_t, uint32_t)>("VEKEX_update_bios_firmware");
  Json json;
  if (args.json) json.BeginObject();
  const uint32_t check_code = check(capsule.data(), 1, flags);
  const uint32_t total = *blocks;
  if (args.json) {
    json.Key("check").BeginObject().Str("code", Hex(check_code)).Str("message", library.Message()).EndObject();
    json.Num("blocks", total);
  } else {
    std::printf("check: %s (0x%08X)\n", library.Message().c_str(), check_code);
    if (check_code == 0) std::printf("%u blocks to write\n", total);
  }
  if (check_code != 0) {
    if (args.json) json.Bool("flashed", false).EndObject().Print();
    return 1;
  }
  const uint64_t writes_before = run.board.machine().Flash().Totals().programs;
  if (!args.json) {
    sim::vekio::SetProgressObserver([&](const sim::vekio::ProgressReport&) {
      const uint32_t left = *blocks;
      const uint32_t done = total > left ? total - left : 0;
      const int width = 40;
      const int filled = total != 0 ? static_cast<int>(static_cast<uint64_t>(done) * width / total) : width;
      std::fprintf(stderr, "\r[%-*s] %u/%u", width, std::string(filled, '#').c_str(), done, total);
    });
  }
  const uint32_t code = update(capsule.data(), 1, flags);
  sim::vekio::SetProgressObserver(nullptr);
  const bool written = run.board.machine().Flash().Totals().programs != writes_before;
  const bool for_next_reset = !runtime && code == 0;
  if (args.json) {
    json.Key("update").BeginObject().Str("code", Hex(code)).Str("message", library.Message()).EndObject();
    json.Bool("flashed", written && code == 0).Bool("next_reset", for_next_reset).EndObject().Print();
  } else {
    std::fprintf(stderr, "\n");
    std::printf("update: %s (0x%08X)\n", library.Message().c_str(), code);
    if (for_next_reset) std::printf("the capsule waits in the secure flash service for the next reset\n");
  }
  if (runtime) return code == 0 && written ? 0 : 1;
  return code == 0 ? 0 : 1;
}

}  // namespace boardsim
