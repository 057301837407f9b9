// boardsim boot: a machine with the SMM core; the firmware modules that are
// built are started in the platform order (sim/smm/PlatformOrder.h). For each
// module: its entry status, the status codes it reported and the POST codes
// it wrote while starting. A module that halts (0xDEAD on port 0xE0) is
// taken back by the SMM core and shown with its halt code; a reset request
// shows as "reset" with the byte written to port 0xCF9.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware/runtime/base/Print.h"
#include "sim/board/Board.h"
#include "sim/machine/Machine.h"
#include "sim/smm/PlatformOrder.h"
#include "sim/smm/SmmCore.h"
#include "tools/boardsim/Commands.h"
#include "tools/boardsim/Output.h"
#include "tools/boardsim/Sections.h"

namespace boardsim {

std::string StatusText(EFI_STATUS status) {
  const CHAR8* name = StatusName(status);
  return name != nullptr && name[0] != '\0' ? std::string(name) : Hex(status, 16);
}

namespace {

const char* StatusCodeType(uint32_t type) {
  switch (type & 0xFF) {
    case 1: return "progress";
    case 2: return "error";
    case 3: return "debug";
    default: return "other";
  }
}

// A module that halts (or resets) in its entry is taken back by the core,
// which records the stop and unloads the module's registrations.
void StartOne(sim::Machine& machine, sim::smm::SmmCore& core, ModuleRun& run) {
  const size_t codes_before = core.StatusCodes().size();
  const size_t log_before = machine.IoLog().size();
  run.status = core.LoadModule(run.name);
  if (!core.Modules().empty()) {
    const sim::smm::LoadedModule& module = core.Modules().back();
    run.resident = module.resident;
    run.halted = module.stopped;
    run.reset = module.stopped && module.stop.kind == sim::smm::FirmwareStop::kReset;
    run.halt_code = module.stop.code;
  }
  run.status_codes.assign(core.StatusCodes().begin() + codes_before, core.StatusCodes().end());
  const auto& log = machine.IoLog();
  for (size_t i = log_before; i < log.size(); ++i)
    if (log[i].kind == sim::IoEvent::kPortOut && log[i].address == sim::layout::kPostCodePort)
      run.post_codes.push_back(static_cast<uint32_t>(log[i].value));
}

std::string CodeList(const std::vector<uint32_t>& codes) {
  std::string out;
  for (uint32_t code : codes) out += (out.empty() ? "" : " ") + Hex(code, code > 0xFF ? 8 : 2);
  return out.empty() ? "-" : out;
}

std::string StatusCodeList(const std::vector<sim::smm::StatusCodeRecord>& codes) {
  std::string out;
  for (const auto& code : codes)
    out += (out.empty() ? "" : " ") + std::string(StatusCodeType(code.type)) + ":" + Hex(code.value);
  return out.empty() ? "-" : out;
}

}  // namespace

std::vector<ModuleRun> StartPlatformModules(sim::Board& board) {
  std::vector<ModuleRun> runs;
  for (const char* name : sim::smm::kPlatformModuleOrder) {
    ModuleRun run;
    run.name = name;
    run.built = std::filesystem::exists(sim::smm::SmmCore::ModulePath(name));
    if (run.built) StartOne(board.machine(), board.smm(), run);
    runs.push_back(std::move(run));
  }
  return runs;
}

void PrintModules(const std::vector<ModuleRun>& runs, Json* json) {
  if (json != nullptr) {
    json->BeginArray("modules");
    for (const auto& run : runs) {
      json->BeginObject().Str("name", run.name).Bool("built", run.built);
      if (run.built) {
        json->Str("status", run.reset ? "reset" : run.halted ? "halted" : StatusText(run.status))
            .Str("status_value", Hex(run.status, 16))
            .Bool("resident", run.resident);
        if (run.halted) json->Str("halt_code", Hex(run.halt_code));
        json->BeginArray("status_codes");
        for (const auto& code : run.status_codes)
          json->BeginObject()
              .Str("type", StatusCodeType(code.type))
              .Str("value", Hex(code.value))
              .Bool("smm", code.smm)
              .EndObject();
        json->EndArray().BeginArray("post_codes");
        for (uint32_t code : run.post_codes) json->Str("", Hex(code));
        json->EndArray();
      }
      json->EndObject();
    }
    json->EndArray();
    return;
  }
  Table table({"module", "entry status", "status codes", "POST codes"});
  for (const auto& run : runs) {
    if (!run.built) {
      table.Row({run.name, "not built", "-", "-"});
      continue;
    }
    const std::string status = run.halted ? std::string(run.reset ? "reset " : "halted ") + Hex(run.halt_code) : StatusText(run.status);
    table.Row({run.name, status, StatusCodeList(run.status_codes), CodeList(run.post_codes)});
  }
  table.Print();
}

sim::BoardOptions BoardOptionsFrom(const Args& args) {
  sim::BoardOptions options;
  options.flash_file = args.Option("flash");
  const std::string key = args.Option("platform-key");
  if (!key.empty() && !ReadWholeFile(key, &options.platform_key)) {
    std::fprintf(stderr, "boardsim: cannot read the platform key file %s\n", key.c_str());
    std::exit(2);
  }
  return options;
}

int CmdBoot(const Args& args) {
  sim::Board board(BoardOptionsFrom(args));
  const std::vector<ModuleRun> runs = StartPlatformModules(board);
  if (args.json) {
    Json json;
    json.BeginObject().Str("module_dir", sim::smm::SmmCore::ModuleDirectory());
    PrintModules(runs, &json);
    json.EndObject().Print();
  } else {
    PrintModules(runs, nullptr);
  }
  return 0;
}

}  // namespace boardsim
