// boardsim serve [--flash FILE] [--port N]: the board with its firmware
// modules started, served to OS-side processes on 127.0.0.1 (sim/serve,
// docs/serve-protocol.md). --flash keeps the flash part in FILE. Prints
// "serving on 127.0.0.1:PORT" once listening (--port 0, the default, picks a
// free port) and serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/serve/Server.h"
#include "tools/boardsim/Commands.h"
#include "tools/boardsim/Sections.h"

namespace boardsim {

namespace {

sim::serve::Server* g_server = nullptr;

void OnStopSignal(int) {
  if (g_server != nullptr) g_server->Stop();
}

}  // namespace

int CmdServe(const Args& args) {
  // The board answers here; it is nobody's client.
  unsetenv("BOARD_SERVER");
  const std::string address = args.Option("address", "127.0.0.1");
  const std::string port_text = args.Option("port", "0");
  char* end = nullptr;
  const unsigned long port = std::strtoul(port_text.c_str(), &end, 10);
  if (port_text.empty() || *end != '\0' || port > 65535) {
    std::fprintf(stderr, "boardsim serve: --port takes a number from 0 to 65535\n");
    return 2;
  }
  sim::Board board(BoardOptionsFrom(args));
  const std::vector<ModuleRun> modules = StartPlatformModules(board);
  sim::serve::Server server(board.machine());
  std::string error;
  if (!server.Listen(address, static_cast<uint16_t>(port), &error)) {
    std::fprintf(stderr, "boardsim serve: %s\n", error.c_str());
    return 2;
  }
  if (args.json) {
    Json json;
    json.BeginObject().Str("address", "127.0.0.1").Num("port", server.Port());
    PrintModules(modules, &json);
    json.EndObject().Print();
  } else {
    for (const ModuleRun& run : modules)
      std::fprintf(stderr, "module %s: %s\n", run.name.c_str(), run.built ? StatusText(run.status).c_str() : "not built");
    std::printf("serving on 127.0.0.1:%u\n", server.Port());
  }
  std::fflush(stdout);
  g_server = &server;
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  server.Run();
  g_server = nullptr;
  const sim::serve::ServerStats& stats = server.Stats();
  std::fprintf(stderr, "boardsim serve: stopped after %u connections, %u requests, %u malformed\n", stats.connections,
               stats.requests, stats.closed_malformed);
  return 0;
}

}  // namespace boardsim
