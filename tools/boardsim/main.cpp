// boardsim: the simulated board with the whole system on it.
//
//   boardsim                 boot the firmware, load the plug-in, list its items
//   boardsim <command> ...   one capability (see "boardsim help")
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "tools/boardsim/Commands.h"

namespace boardsim {

// Looks for the exact word "--name" in raw, which also holds the values of options. A form such as
// "--json=1" does not match.
bool Args::Flag(const std::string& name) const {
  for (const auto& word : raw)
    if (word == "--" + name) return true;
  return false;
}

// Scans raw from the left, so the first usable occurrence wins. Both "--port 80" and "--port=80"
// give "80"; in the second form the key is "--port" and the value starts at position 7. An option
// that ends the line without a value falls through to the fallback.
std::string Args::Option(const std::string& name, const std::string& fallback) const {
  const std::string key = "--" + name;
  for (size_t i = 0; i < raw.size(); ++i) {
    // The following word is taken as the value whatever it looks like, even when it starts with
    // dashes.
    if (raw[i] == key && i + 1 < raw.size()) return raw[i + 1];
    if (raw[i].rfind(key + "=", 0) == 0) return raw[i].substr(key.size() + 1);
  }
  return fallback;
}

namespace {

// One row of the command table. The name must match the typed word exactly, and what run returns
// becomes the exit status of the process.
struct Command {
  const char* name;
  int (*run)(const Args&);
  const char* usage;
};

// Declared ahead because the table points at it while its body walks the table.
int CmdHelp(const Args&);

// Rows are printed by the help command in this order. A "run" row must stay, because main falls
// back to that name when no command word is given.
const Command kCommands[] = {
    {"run", CmdRun, "run                  boot the firmware, load the plug-in and list its items (default)"},
    {"items", CmdItems, "items [--long] [--json]  the plug-in's registered items with a get of each\n"
                        "                       (--long: Default, Minimum, Step, Count, limits, labels)\n"
                        "  items get ID         one item's full descriptor and value\n"
                        "  items set ID VALUE   set an item through the host, then read it back"},
    {"sensors", CmdSensors, "sensors [--json] [--watch N [--count K]]  every hardware-monitor reading with its unit,\n"
                            "                       limits and a flag outside them; --watch refreshes every N s"},
    {"fan", CmdFan, "fan [--json]         fan modes, temperature sources, EC fan settings (see 'boardsim fan help')\n"
                    "  fan mode|low-speed|sources|curve|ec|feed ...  set them through the host"},
    {"trace", CmdTrace, "trace                the plug-in's debug trace of the load"},
    {"boot", CmdBoot, "boot [--json]        start the firmware modules; entry status, status codes, POST codes"},
    {"backup", CmdBackup, "backup FILE          the running firmware read through the update library\n"
                          "                       [--flash FILE] [--platform-key FILE] [--json]"},
    {"update", CmdUpdate, "update CAPSULE [--runtime] [--flags N] [--caller-id N]\n"
                          "                       check and flash a capsule through the update library, with progress;\n"
                          "                       without --runtime it waits for the next reset\n"
                          "                       [--flash FILE] [--platform-key FILE] [--json]"},
    {"secure-flash", CmdSecureFlash, "secure-flash ...     the secure flash service: policy, verify/load a capsule, guarded write"},
    {"flash", CmdFlash, "flash ...            the flash part: layout, read, erase, write (see 'boardsim flash help')"},
    {"crypto", CmdCrypto, "crypto ...           hash a file or verify a signature through SignatureService"},
    {"bootcfg", CmdBootcfg, "bootcfg [order LIST | groups [KEY LIST] | item get NAME | item set NAME VALUE [--default] |\n"
                            "                       defaults | fan [F] | fan F set CONTROL VALUE PROFILE [SOURCE] | fastboot on|off]\n"
                            "                       boot configuration through the RAMA mailbox and SMI 0xDA [--json] [--flash FILE]"},
    {"setup-names", CmdSetupNames, "setup-names [NAME] [--json]  the questions of \"Setup\" (offset, size) from\n"
                                   "                       SetupNameTable; NAME: one question by exact name"},
    {"serve", CmdServe, "serve [--flash FILE] [--port N]  the board with its firmware as a server on 127.0.0.1\n"
                        "                       (port 0, the default: a free one; see docs/serve-protocol.md)"},
    {"vars", CmdVars, "vars [list] [--json]  UEFI variables through Brevane (see 'boardsim vars help')\n"
                      "  vars get NAME GUID [--hex] | set NAME GUID (--data T|--hex H|--file F) [--attrs A]\n"
                      "  vars delete NAME GUID | vars query"},
    {"nvram", CmdNvram, "nvram [dump] [--backup] [--json]  the variable store's area in flash: records, states,\n"
                        "                       versions, free space, GUID table\n"
                        "  nvram check FILE | export [--backup] OUT | import FILE"},
    {"usb", CmdUsb, "usb [ACTION...] [--json]  USB controllers and ports; plug/unplug TYPE PORT, request BYTE..., descriptor TYPE SLOT, schedule TYPE"},
    {"help", CmdHelp, "help                 this text"},
};

int CmdHelp(const Args&) {
  std::printf("usage: boardsim [command] [options]\n\ncommands:\n");
  // Only the first line of a usage text gets its two leading spaces here; further lines inside the
  // string must carry their own indentation.
  for (const auto& command : kCommands) std::printf("  %s\n", command.usage);
  std::printf("\nevery command that touches the flash takes --flash FILE: the flash part is kept in\n"
              "FILE (created from the board's default image when missing) and persists across runs;\n"
              "every command that boots the firmware takes --platform-key FILE, the platform key HOB\n"
              "payload (tools/capsule: capsule key --key KEY.pem --kind rsa -o FILE)\n");
  return 0;
}

}  // namespace
}  // namespace boardsim

namespace boardsim {
// Options written "--name VALUE": their VALUE is not a positional word.
// Add an option here when a command reads it with Args::Option.
const char* const kValueOptions[] = {"flash", "plugin", "out", "data", "digest", "op", "key", "sig", "p7", "anchor", "port", "platform-key", "address", "watch", "count", "hex", "file", "attrs", "flags", "caller-id", "method", "write"};

// Tells main whether the next word belongs to this one. "--port" does take it, "--port=80" does
// not because the value is already inside the word, and "--json" does not because it is not
// listed.
bool TakesValue(const char* word) {
  if (std::strncmp(word, "--", 2) != 0 || std::strchr(word, '=') != nullptr) return false;
  for (const char* option : kValueOptions)
    if (std::strcmp(word + 2, option) == 0) return true;
  return false;
}
}  // namespace boardsim

int main(int argc, char** argv) {
  using namespace boardsim;
  // A first argument that starts with a dash is an option of the default command, so "boardsim
  // --json" acts as "boardsim run --json".
  const char* name = argc > 1 && argv[1][0] != '-' ? argv[1] : "run";
  Args args;
  // The start index repeats the test used for the name: 2 when a command word was consumed, 1 when
  // the first argument is already an option.
  for (int i = (argc > 1 && argv[1][0] != '-') ? 2 : 1; i < argc; ++i) {
    // raw receives the complete line for Flag and Option, while words receives only positional
    // ones. With "fan curve --flash f.bin 2", raw is curve, --flash, f.bin, 2 and words is curve,
    // 2.
    args.raw.push_back(argv[i]);
    if (std::strcmp(argv[i], "--json") == 0) {
      args.json = true;
    } else if (TakesValue(argv[i]) && i + 1 < argc) {
      // Advancing i here keeps the value out of words. It also means a value spelled "--json" does
      // not set args.json.
      args.raw.push_back(argv[++i]);
    } else if (argv[i][0] != '-') {
      // Words with a leading dash, negative numbers included, never get here; commands find them
      // in raw only.
      args.words.push_back(argv[i]);
    }
  }
  for (const auto& command : kCommands) {
    if (std::strcmp(command.name, name) != 0) continue;
    // A command may fail by throwing: anything derived from std::exception ends as one line on
    // stderr and status 1. A status returned by the command passes through unchanged.
    try {
      return command.run(args);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "boardsim %s: %s\n", name, error.what());
      return 1;
    }
  }
  std::fprintf(stderr, "boardsim: unknown command '%s' (try 'boardsim help')\n", name);
  // Reached only when no row matched, with a status different from the 1 used for exceptions.
  return 2;
}
