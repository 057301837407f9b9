// boardsim subcommands. Each lives in its own cmd_*.cpp file.
#pragma once

#include <string>
#include <vector>

namespace boardsim {

struct Args {
  std::vector<std::string> words;  // positional words after the subcommand (not option values, main.cpp kValueOptions)
  bool json = false;               // --json: machine-readable output
  bool Flag(const std::string& name) const;
  // Value of "--name VALUE" or "--name=VALUE", or fallback.
  std::string Option(const std::string& name, const std::string& fallback = "") const;
  std::vector<std::string> raw;  // everything after the subcommand
};

int CmdRun(const Args& args);     // default: the whole board (boot, load plug-in, items)
int CmdItems(const Args& args);   // plug-in items registered with the host
int CmdTrace(const Args& args);   // the plug-in's debug trace of the load
int CmdBoot(const Args& args);    // firmware modules started on the SMM core
int CmdCrypto(const Args& args);  // hash / verify through SignatureService
int CmdSecureFlash(const Args& args);  // secure flash SMIs from the OS side
int CmdFlash(const Args& args);   // the flash part: layout, read, erase, write
int CmdBootcfg(const Args& args);     // boot configuration through the RAMA mailbox
int CmdSetupNames(const Args& args);  // the byte layout of "Setup" by question name
int CmdServe(const Args& args);   // the board as a server for OS-side processes
int CmdSensors(const Args& args);  // hardware-monitor readings with units and limits
int CmdFan(const Args& args);      // fan control items: show and set
int CmdVars(const Args& args);     // UEFI variables through Brevane
int CmdNvram(const Args& args);    // the variable store's areas in flash
int CmdUsb(const Args& args);
int CmdBackup(const Args& args);   // the running firmware through the update library
int CmdUpdate(const Args& args);   // check and flash a capsule through the update library      // USB controllers, root ports, devices, request packets

}  // namespace boardsim
