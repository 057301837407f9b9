// teslum_host: a host update program for a served board. Loads the update
// library of this build (TeslumX64 in 64-bit builds, TeslumIa32 in 32-bit
// ones), runs the host sequence against the board named by BOARD_SERVER and
// prints the result in HostSequence.h's text form.
//
//   teslum_host --capsule FILE [--caller-id N] [--flags N] [--backup FILE]
//
// Exit 0 when the sequence ran (whatever the library answered), 2 on bad
// arguments or files, 3 when no served board answers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sim/vekio/Client.h"
#include "tests/e2e/update/HostSequence.h"
#include "tests/update/TeslumHost.h"

int main(int argc, char** argv) {
  std::string capsule_path, backup_path;
  update_e2e::HostScript script;
  script.backup = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--capsule") capsule_path = value;
    else if (option == "--backup") backup_path = value, script.backup = true;
    else if (option == "--caller-id") script.caller_id = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
    else if (option == "--flags") script.flags = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
    else {
      std::fprintf(stderr, "teslum_host: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  std::ifstream in(capsule_path, std::ios::binary);
  std::vector<uint8_t> capsule((std::istreambuf_iterator<char>(in)), {});
  if (capsule_path.empty() || capsule.empty()) {
    std::fprintf(stderr, "usage: teslum_host --capsule FILE [--caller-id N] [--flags N] [--backup FILE]\n");
    return 2;
  }
  if (!sim::vekio::client::Active()) {
    std::fprintf(stderr, "teslum_host: no served board (set BOARD_SERVER=127.0.0.1:PORT)\n");
    return 3;
  }
  teslum_test::TeslumHost library;
  const update_e2e::HostResult result = update_e2e::RunHostSequence(library, script, capsule);
  if (!backup_path.empty()) {
    std::ofstream out(backup_path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(result.backup.data()), static_cast<std::streamsize>(result.backup.size()));
  }
  std::fputs(update_e2e::FormatResult(result).c_str(), stdout);
  return 0;
}
