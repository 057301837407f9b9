// boardsim flash: the board's flash part.
//
//   flash layout [--json]                      regions and read windows
//   flash read WHERE [LENGTH] [--out FILE]      hex dump (or raw bytes into FILE)
//   flash erase WHERE [LENGTH]                  erase the 4 KiB blocks the range touches
//   flash write WHERE FILE                      program FILE's bytes (bits can only be cleared)
//
// WHERE is a flash offset, an address in a flash window (0xFFBE0000) or a
// region name (NVRAM); LENGTH defaults to the region's size. With
// --flash IMAGE the part is kept in IMAGE and changes persist.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/board/Board.h"
#include "sim/machine/FlashLayout.h"
#include "tools/boardsim/Commands.h"
#include "tools/boardsim/Output.h"
#include "tools/boardsim/Sections.h"

namespace boardsim {

namespace {

// Base 0 accepts decimal, 0x hex and leading-zero octal. *value is written even when trailing
// characters make the result false, so use it only after true.
bool ParseNumber(const std::string& text, uint64_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtoull(text.c_str(), &end, 0);
  return end != nullptr && *end == '\0';
}

// Range [offset, offset + length) from WHERE and an optional LENGTH.
bool ParseRange(const std::vector<std::string>& words, size_t at, bool length_word, uint32_t* offset,
                uint32_t* length) {
  // No message here: the callers return 2 for a failed range, and CmdFlash then prints the usage.
  if (words.size() <= at) return false;
  uint64_t address = 0, size = 0;
  // Names are tried before numbers, and a region brings its own size as the default length.
  const sim::flash::Region* region = sim::flash::FindRegion(words[at]);
  if (region != nullptr) {
    address = region->offset;
    size = region->size;
  } else if (!ParseNumber(words[at], &address)) {
    std::fprintf(stderr, "boardsim flash: '%s' is neither an address nor a region\n", words[at].c_str());
    return false;
  }
  // An explicit length replaces the region's size, so "NVRAM 16" covers only the first 16 bytes of
  // the region.
  if (length_word && words.size() > at + 1 && !ParseNumber(words[at + 1], &size)) return false;
  // A plain address without a length means one byte. A length of 0 also becomes 1, which is why
  // Write tests for an empty file itself.
  if (size == 0) size = 1;
  // Turns a window address into a flash offset and refuses a range that does not fit, so the
  // callers can index the part with offset and length.
  if (!sim::flash::ToFlashOffset(address, size, offset)) {
    std::fprintf(stderr, "boardsim flash: %s + %s is not inside the flash\n", Hex(address).c_str(), Hex(size).c_str());
    return false;
  }
  *length = static_cast<uint32_t>(size);
  return true;
}

// Works from the static layout tables alone, which lets CmdFlash call it without building a board.
int Layout(const Args& args) {
  if (args.json) {
    Json json;
    json.BeginObject().Num("size", sim::flash::kFlashSize).Num("block_size", sim::flash::kBlockSize);
    json.BeginArray("regions");
    for (const auto& r : sim::flash::Regions())
      json.BeginObject().Str("name", r.name).Str("offset", Hex(r.offset)).Str("size", Hex(r.size)).EndObject();
    json.EndArray().BeginArray("windows");
    for (const auto& w : sim::flash::kWindows)
      json.BeginObject()
          .Str("name", w.name)
          .Str("base", Hex(w.base, 10))
          .Str("size", Hex(w.size))
          .Str("first_offset", Hex(w.first_offset))
          .EndObject();
    json.EndArray().EndObject().Print();
    return 0;
  }
  Table regions({"Region", "Offset", "Size", "At 0xFE000000 window"});
  for (const auto& r : sim::flash::Regions())
    regions.Row({r.name, Hex(r.offset), Hex(r.size), Hex(sim::flash::LowWindowAddress(r.offset))});
  regions.Print();
  std::printf("\n");
  Table windows({"Window", "Base", "Size", "First offset"});
  for (const auto& w : sim::flash::kWindows) windows.Row({w.name, Hex(w.base, 10), Hex(w.size), Hex(w.first_offset)});
  windows.Print();
  return 0;
}

void PrintTouched(const sim::FlashPart& part) {
  Table table({"Region", "Erases", "Blocks erased", "Programs", "Bytes programmed"});
  for (size_t i = 0; i < sim::flash::kRegionCount; ++i) {
    const auto& c = part.RegionCounters()[i];
    // Regions with neither an erase nor a program are left out, so the table shows only where the
    // command landed.
    if (c.erases + c.programs == 0) continue;
    table.Row({sim::flash::kRegions[i].name, std::to_string(c.erases), std::to_string(c.blocks_erased),
               std::to_string(c.programs), std::to_string(c.bytes_programmed)});
  }
  table.Print();
}

// Like Erase and Write, returns 0 for success, 1 after printing its own error, and 2 for bad
// arguments. The range starts at word 1 because word 0 is the verb.
int Read(const Args& args, sim::FlashPart& part, const std::vector<std::string>& words) {
  uint32_t offset = 0, length = 0;
  if (!ParseRange(words, 1, true, &offset, &length)) return 2;
  const std::string out = args.Option("out");
  if (!out.empty()) {
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(part.Data() + offset), length);
    // A failed open also leaves the stream in a failed state and makes the write do nothing, so
    // one test here covers both.
    if (!file) {
      std::fprintf(stderr, "boardsim flash: cannot write %s\n", out.c_str());
      return 1;
    }
    std::printf("%u bytes from flash offset %s written to %s\n", length, Hex(offset).c_str(), out.c_str());
    return 0;
  }
  // Sixteen bytes a row; the second bound of the inner loop cuts the last one short, so a length
  // of 20 prints rows of 16 and 4. Rows are labelled with flash offsets even if WHERE was a window
  // address.
  for (uint32_t line = 0; line < length; line += 16) {
    std::printf("%s:", Hex(offset + line).c_str());
    for (uint32_t i = line; i < line + 16 && i < length; ++i) std::printf(" %02X", part.Data()[offset + i]);
    std::printf("\n");
  }
  return 0;
}

int Erase(sim::FlashPart& part, const std::vector<std::string>& words) {
  uint32_t offset = 0, length = 0;
  if (!ParseRange(words, 1, true, &offset, &length)) return 2;
  if (!part.Erase(offset, length)) {
    std::fprintf(stderr, "boardsim flash: erase failed\n");
    return 1;
  }
  PrintTouched(part);
  return 0;
}

int Write(sim::FlashPart& part, const std::vector<std::string>& words) {
  if (words.size() < 3) return 2;
  std::ifstream file(words[2], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "boardsim flash: cannot read %s\n", words[2].c_str());
    return 1;
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  uint32_t offset = 0, length = 0;
  // The file's size is put in the place of LENGTH, so the whole file must fit in the flash and a
  // region name only supplies the start.
  if (!ParseRange({words[0], words[1], std::to_string(data.size())}, 1, true, &offset, &length)) return 2;
  // An empty file passed ParseRange as one byte and has to be stopped here.
  if (data.empty() || !part.Program(offset, data.data(), static_cast<uint32_t>(data.size()))) {
    std::fprintf(stderr, "boardsim flash: write failed\n");
    return 1;
  }
  PrintTouched(part);
  // Programming can only clear bits, so old 0x0F with new 0xF0 leaves 0x00. The data is already in
  // the part at this point; the exit code 1 tells that it differs from the file.
  if (part.SetBitAttemptCount() != 0) {
    std::printf("%llu bytes asked for bits the flash cannot set (erase first); the flash keeps old AND new\n",
                static_cast<unsigned long long>(part.SetBitAttemptCount()));
    return 1;
  }
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: boardsim flash layout [--json]\n"
               "       boardsim flash read WHERE [LENGTH] [--out FILE]\n"
               "       boardsim flash erase WHERE [LENGTH]\n"
               "       boardsim flash write WHERE FILE\n"
               "WHERE: flash offset, flash window address or region name; --flash IMAGE keeps the part in IMAGE\n");
  return 2;
}

}  // namespace

int CmdFlash(const Args& args) {
  const std::vector<std::string>& words = args.words;
  const std::string verb = words.empty() ? "layout" : words[0];
  // Answered before the board is built, since it needs no flash part.
  if (verb == "layout") return Layout(args);
  if (verb != "read" && verb != "erase" && verb != "write") return Usage();
  sim::Board board(BoardOptionsFrom(args));
  // The part belongs to the local board, so the reference is good only until this function
  // returns.
  sim::FlashPart& part = board.machine().Flash();
  int result = 2;
  if (verb == "read") result = Read(args, part, words);
  if (verb == "erase") result = Erase(part, words);
  if (verb == "write") result = Write(part, words);
  // 2 is reserved for bad arguments: it adds the usage text, while 0 and 1 pass through unchanged.
  return result == 2 ? Usage() : result;
}

}  // namespace boardsim
