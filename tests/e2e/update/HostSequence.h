// What a host update program does with the update library, in the order the
// library expects: write VEKEX_caller_id, read the version, back up the
// running firmware, check the capsule, then flash it with the same buffer and
// flags. One template for every runner: the library in this process
// (tests/update/TeslumHost.h), the host program that a served board's
// clients run (TeslumHostMain.cpp), or any other loader with the same calls.
// The result also travels as text between a host program and its driver.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace update_e2e {

constexpr uint32_t kFlashSize = 0x2000000;
constexpr uint32_t kCapsuleSize = 0x2001000;

struct HostScript {
  uint32_t caller_id = 0x0105;
  uint32_t flags = 0;      // given to the check and to the update
  bool backup = true;      // VEKEX_get_bios_image before the check
  uintptr_t context = 1;   // progress context (0: no progress records)
};

struct HostResult {
  uint32_t version = 0;
  uint32_t backup_code = 0xFFFFFFFF;
  std::vector<uint8_t> backup;  // what the backup returned (its length's worth)
  uint32_t check_code = 0xFFFFFFFF;
  std::string check_message;
  uint32_t check_blocks = 0;  // VEKEX_block_count after the check
  bool update_called = false;
  uint32_t update_code = 0xFFFFFFFF;
  std::string update_message;
  uint32_t update_blocks = 0;
};

// Library: caller_id() (a writable reference), block_count(), message(),
// SwVersion(), GetImage(buffer, &length), Check(image, context, flags),
// Update(image, context, flags). The capsule buffer is the caller's copy of
// the file; the library writes into it.
template <typename Library>
HostResult RunHostSequence(Library& library, const HostScript& script, std::vector<uint8_t>& capsule) {
  HostResult r;
  library.caller_id() = script.caller_id;
  r.version = library.SwVersion();
  if (script.backup) {
    r.backup.assign(kFlashSize, 0);
    uint32_t length = kFlashSize;
    r.backup_code = library.GetImage(r.backup.data(), &length);
    r.backup.resize(r.backup_code == 0 ? length : 0);
  }
  capsule.resize(kCapsuleSize, 0xFF);
  r.check_code = library.Check(capsule.data(), script.context, script.flags);
  r.check_message = library.message();
  r.check_blocks = library.block_count();
  if (r.check_code != 0) return r;
  r.update_called = true;
  r.update_code = library.Update(capsule.data(), script.context, script.flags);
  r.update_message = library.message();
  r.update_blocks = library.block_count();
  return r;
}

// Text form, one "key value" a line; messages last on their lines.
inline std::string FormatResult(const HostResult& r) {
  char line[256];
  std::string out;
  auto add = [&](const char* key, uint32_t value) {
    std::snprintf(line, sizeof line, "%s 0x%08X\n", key, value);
    out += line;
  };
  add("version", r.version);
  add("backup_code", r.backup_code);
  add("check_code", r.check_code);
  add("check_blocks", r.check_blocks);
  out += "check_message " + r.check_message + "\n";
  add("update_called", r.update_called ? 1 : 0);
  add("update_code", r.update_code);
  add("update_blocks", r.update_blocks);
  out += "update_message " + r.update_message + "\n";
  return out;
}

inline bool ParseResult(const std::string& text, HostResult* r) {
  std::istringstream in(text);
  std::string line;
  unsigned seen = 0;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string key = line.substr(0, space), value = line.substr(space + 1);
    const uint32_t word = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
    if (key == "version") r->version = word;
    else if (key == "backup_code") r->backup_code = word;
    else if (key == "check_code") r->check_code = word;
    else if (key == "check_blocks") r->check_blocks = word;
    else if (key == "check_message") r->check_message = value;
    else if (key == "update_called") r->update_called = word != 0;
    else if (key == "update_code") r->update_code = word;
    else if (key == "update_blocks") r->update_blocks = word;
    else if (key == "update_message") r->update_message = value;
    else continue;
    ++seen;
  }
  return seen == 9;
}

}  // namespace update_e2e
