// TeslumHost.exe (i686 and x86_64): a host update program for the update
// library under wine. Loads the library, reads its data exports and works
// through its commands in order:
//
//   TeslumHost.exe --library FILE [--caller-id N] COMMAND...
//     identity               the data exports, one line each
//     backup FILE            VEKEX_get_bios_image, the 32 MiB into FILE
//     check CAPSULE FLAGS    VEKEX_check_bios_image only
//     update CAPSULE FLAGS   check, then VEKEX_update_bios_firmware with a
//                            progress line (stderr) from the progress records
//
// Output lines, fields separated by tabs:
//   export<TAB>NAME=VALUE
//   backup<TAB>code=%08X<TAB>length=%u<TAB>message=TEXT
//   check<TAB>code=%08X<TAB>blocks=%u<TAB>message=TEXT
//   update<TAB>code=%08X<TAB>blocks=%u<TAB>records=%u<TAB>erases=%u<TAB>writes=%u<TAB>message=TEXT
// Exit 0 when every command's code was 0; 1 when one was not; 2 for a
// wrong command line; 3 when the library or a file cannot be used.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "os/include/WinApi.h"
#include "os/windows/vekio/Progress.h"

namespace {

// Both the size of the backup buffer and the length first handed to VEKEX_get_bios_image.
constexpr DWORD kFlashSize = 0x2000000;
constexpr DWORD kCapsuleBuffer = 0x2001000;  // the library reads this much of the file
// CheckAndUpdate clears this bit from the command line's FLAGS before either library call.
constexpr DWORD kCheckOnly = 0x80000000;

using GetImageFn = DWORD (*)(BYTE*, DWORD*);
using ImageFn = DWORD (*)(BYTE*, ULONG_PTR, DWORD);

HMODULE g_library = nullptr;

// T is the type of the exported thing itself, so a data export gives a pointer to the library's
// own variable and a function type gives a callable pointer. The result is null when the name is
// not exported. g_library must be loaded first.
template <typename T>
T* Export(const char* name) {
  return reinterpret_cast<T*>(reinterpret_cast<void*>(GetProcAddress(g_library, name)));
}

const char* Message() {
  const char* message = Export<const char>("VEKEX_message");
  return message ? message : "";
}

// The progress of the running update: records seen, and the bar from the
// library's count of blocks still to write.
struct Progress {
  // CheckAndUpdate sets total from the block count that stands after the check; OnProgress raises
  // the other three.
  DWORD total = 0, records = 0, erases = 0, writes = 0;
} g_progress;

// The callback receives only the record and no caller data, which is why the counters live in
// g_progress.
void WINAPI OnProgress(const ProgressRecord* record) {
  ++g_progress.records;
  if (record->Command == 0x22) ++g_progress.erases;
  if (record->Command == 0x23) ++g_progress.writes;
  const DWORD* left = Export<DWORD>("VEKEX_block_count");
  const DWORD total = g_progress.total;
  // With total 512 and 384 blocks left, done is 128. A missing export or a count above total gives
  // 0, since the unsigned subtraction would otherwise wrap.
  const DWORD done = left && total > *left ? total - *left : 0;
  const int width = 40;
  // 128 of 512 fills 128 * 40 / 512 = 10 cells. The product is widened to 64 bits so that it
  // cannot overflow, and a total of 0 shows a full bar instead of dividing by zero.
  const int filled = total ? static_cast<int>(static_cast<unsigned long long>(done) * width / total) : width;
  char bar[width + 1];
  for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '.';
  bar[width] = '\0';
  // The carriage return redraws the same line, and stderr keeps the bar out of the tab-separated
  // results on stdout.
  std::fprintf(stderr, "\r[%s] %lu/%lu", bar, static_cast<unsigned long>(done), static_cast<unsigned long>(total));
}

bool ReadCapsule(const char* path, std::vector<BYTE>* out) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  // The buffer always has the full size the library reads; whatever a shorter file does not cover
  // stays 0xFF.
  out->assign(kCapsuleBuffer, 0xFF);
  const size_t n = std::fread(out->data(), 1, kCapsuleBuffer, f);
  std::fclose(f);
  return n > 0;
}

// Base 0 lets the prefix choose the notation: 0x10 is 16, 010 is 8 and 10 is ten. On failure *out
// keeps its old value.
bool ParseWord(const char* text, DWORD* out) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 0);
  // Refuses empty text, trailing characters and values that need more than 32 bits, such as
  // 0x100000000.
  if (*text == '\0' || *end != '\0' || value > 0xFFFFFFFFull) return false;
  *out = static_cast<DWORD>(value);
  return true;
}

void PrintExports() {
  static const char* const kTexts[] = {"VEKEX_mb", "VEKEX_customer", "VEKEX_major_version", "VEKEX_minor_version",
                                       "VEKEX_date", "VEKEX_Model_String"};
  static const char* const kWords[] = {"VEKEX_hardware_compatible_version", "VEKEX_flash_size", "VEKEX_caller_id",
                                       "VEKEX_systemflag", "VEKEX_pmbase", "VEKEX_A_S5_Pkg", "VEKEX_logo",
                                       "VEKEX_product", "VEKEX_boot_block_version", "VEKEX_block_count"};
  // These exports are character arrays, so the export's address is already the text.
  for (const char* name : kTexts) {
    const char* text = Export<const char>(name);
    std::printf("export\t%s=%s\n", name, text ? text : "(missing)");
  }
  for (const char* name : kWords) {
    const DWORD* word = Export<DWORD>(name);
    if (word)
      std::printf("export\t%s=0x%08lX\n", name, static_cast<unsigned long>(*word));
    else
      std::printf("export\t%s=(missing)\n", name);
  }
  // This export is a function and has to be called; a missing one prints 0, not "(missing)".
  auto version = Export<DWORD()>("VEKEX_check_bios_sw_version");
  std::printf("export\tVEKEX_check_bios_sw_version()=%lu\n", version ? static_cast<unsigned long>(version()) : 0ul);
}

// 0: done, 1: the library refused, 3: a file could not be used.
int Backup(const char* path) {
  auto get = Export<DWORD(BYTE*, DWORD*)>("VEKEX_get_bios_image");
  std::vector<BYTE> buffer(kFlashSize);
  // Goes in as the room in the buffer; the value it holds after the call is printed and decides
  // how many bytes are written.
  DWORD length = kFlashSize;
  const DWORD code = get(buffer.data(), &length);
  std::printf("backup\tcode=%08lX\tlength=%lu\tmessage=%s\n", static_cast<unsigned long>(code),
              static_cast<unsigned long>(length), Message());
  if (code != 0) return 1;
  // Opened only after the library reported success, so a refused backup leaves an existing file
  // untouched.
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr || std::fwrite(buffer.data(), 1, length, f) != length) {
    if (f) std::fclose(f);
    std::fprintf(stderr, "TeslumHost: cannot write %s\n", path);
    return 3;
  }
  std::fclose(f);
  return 0;
}

int CheckAndUpdate(const char* path, DWORD flags, bool update) {
  std::vector<BYTE> capsule;
  if (!ReadCapsule(path, &capsule)) {
    std::fprintf(stderr, "TeslumHost: cannot read %s\n", path);
    return 3;
  }
  flags &= ~kCheckOnly;
  // The library takes its progress callback as a pointer-sized integer.
  const ULONG_PTR context = reinterpret_cast<ULONG_PTR>(&OnProgress);
  // Points at the library's live counter, so each later *blocks reads the value of that moment.
  const DWORD* blocks = Export<DWORD>("VEKEX_block_count");
  DWORD code = Export<DWORD(BYTE*, ULONG_PTR, DWORD)>("VEKEX_check_bios_image")(capsule.data(), context, flags);
  std::printf("check\tcode=%08lX\tblocks=%lu\tmessage=%s\n", static_cast<unsigned long>(code),
              static_cast<unsigned long>(*blocks), Message());
  if (code != 0) return 1;
  if (!update) return 0;
  // Starts from zero again because one command line may hold several updates.
  g_progress = Progress();
  // Must be taken before the update starts, as OnProgress measures the falling count against it.
  g_progress.total = *blocks;
  code = Export<DWORD(BYTE*, ULONG_PTR, DWORD)>("VEKEX_update_bios_firmware")(capsule.data(), context, flags);
  std::fprintf(stderr, "\n");
  std::printf("update\tcode=%08lX\tblocks=%lu\trecords=%lu\terases=%lu\twrites=%lu\tmessage=%s\n",
              static_cast<unsigned long>(code), static_cast<unsigned long>(*blocks),
              static_cast<unsigned long>(g_progress.records), static_cast<unsigned long>(g_progress.erases),
              static_cast<unsigned long>(g_progress.writes), Message());
  return code == 0 ? 0 : 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: TeslumHost.exe --library FILE [--caller-id N] (identity | backup FILE |\n"
               "                      check CAPSULE FLAGS | update CAPSULE FLAGS)...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* library = nullptr;
  DWORD caller_id = 0x0105;
  int at = 1;
  // Options come in name and value pairs and end at the first argument without a leading dash.
  for (; at + 1 < argc && argv[at][0] == '-'; at += 2) {
    if (std::strcmp(argv[at], "--library") == 0)
      library = argv[at + 1];
    else if (std::strcmp(argv[at], "--caller-id") != 0 || !ParseWord(argv[at + 1], &caller_id))
      return Usage();
  }
  if (library == nullptr || at == argc) return Usage();
  g_library = LoadLibraryA(library);
  if (g_library == nullptr) {
    std::fprintf(stderr, "TeslumHost: cannot load %s\n", library);
    return 3;
  }
  DWORD* caller = Export<DWORD>("VEKEX_caller_id");
  // Backup and CheckAndUpdate use these exports without a null check and rely on this test.
  if (caller == nullptr || Export<void>("VEKEX_get_bios_image") == nullptr ||
      Export<void>("VEKEX_check_bios_image") == nullptr || Export<void>("VEKEX_update_bios_firmware") == nullptr ||
      Export<void>("VEKEX_block_count") == nullptr) {
    std::fprintf(stderr, "TeslumHost: %s lacks the update library's exports\n", library);
    return 3;
  }
  *caller = caller_id;
  int result = 0;
  for (; at < argc; ++at) {
    int step = 0;
    DWORD flags = 0;
    if (std::strcmp(argv[at], "identity") == 0) {
      PrintExports();
    } else if (std::strcmp(argv[at], "backup") == 0 && at + 1 < argc) {
      step = Backup(argv[++at]);
    } else if ((std::strcmp(argv[at], "check") == 0 || std::strcmp(argv[at], "update") == 0) && at + 2 < argc &&
               ParseWord(argv[at + 2], &flags)) {
      // Only "check" and "update" get here, so the first letter tells them apart.
      step = CheckAndUpdate(argv[at + 1], flags, argv[at][0] == 'u');
      at += 2;
    } else {
      // Arguments are parsed as they are reached, so commands before a malformed one have already
      // run.
      return Usage();
    }
    std::fflush(stdout);
    // A file error ends the run at once, while a library refusal is remembered and the remaining
    // commands still run.
    if (step == 3) return 3;
    if (step != 0) result = 1;
  }
  return result;
}
