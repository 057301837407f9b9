// The update cases against a served board: for each case this driver writes
// the running firmware into a flash file, starts `boardsim serve` with that
// file and the platform key, runs a host program as the board's client
// (teslum_host of the 64-bit or the 32-bit build, or any command that
// prints the same result lines), stops the server and compares the file.
//
//   UPDATE_E2E_BOARDSIM  the 64-bit boardsim
//   UPDATE_E2E_HOST      the host command (words split at spaces); it gets
//                        --capsule FILE --caller-id N --flags N --backup FILE
//   UPDATE_E2E_COPY=1    the host runs in copy mode (BOARD_SERVER_COPY=1)
// Without the first two every case is skipped with the reason.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/update/UpdateCaseChecks.h"
#include "tests/e2e/update/UpdateCases.h"

extern char** environ;

namespace update_e2e {
namespace {

namespace fs = std::filesystem;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool WriteBytes(const fs::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}
Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}
std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A child process with stdout into `out_fd` (or a file) and stderr into a file.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, int out_fd,
            const fs::path& stderr_file) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "BOARD_SERVER", 12) != 0) env.push_back(*e);
  for (const auto& e : extra_env) env.push_back(e);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// `boardsim serve` on a free loopback port; stopped by the destructor.
class ServedBoard {
 public:
  ServedBoard(const std::string& boardsim, const fs::path& flash, const fs::path& key, const fs::path& log) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    pid_ = Spawn({boardsim, "serve", "--port", "0", "--flash", flash.string(), "--platform-key", key.string()}, {},
                 pipe_fds[1], log);
    close(pipe_fds[1]);
    // The first line names the port; the modules have started by then.
    std::string line;
    char c;
    while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') line += c;
    out_fd_ = pipe_fds[0];
    const std::string prefix = "serving on ";
    if (line.rfind(prefix, 0) == 0) address_ = line.substr(prefix.size());
  }
  ~ServedBoard() { Stop(); }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      Wait(pid_);
      pid_ = -1;
    }
    if (out_fd_ >= 0) close(out_fd_);
    out_fd_ = -1;
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string address_;
};

class ServedUpdateCase : public ::testing::TestWithParam<UpdateCase> {
 protected:
  void SetUp() override {
    boardsim_ = Env("UPDATE_E2E_BOARDSIM");
    host_ = Words(Env("UPDATE_E2E_HOST"));
    if (boardsim_.empty() || host_.empty())
      GTEST_SKIP() << "set UPDATE_E2E_BOARDSIM and UPDATE_E2E_HOST (the 64-bit boardsim and a host program)";
    char name[] = "/tmp/update-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // Runs a boardsim command on the flash file while no server holds it;
  // returns its output, "" when it failed.
  std::string Boardsim(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {boardsim_};
    argv.insert(argv.end(), words.begin(), words.end());
    const fs::path output = dir_ / "boardsim.out";
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = Spawn(argv, {}, out, dir_ / "boardsim.log");
    close(out);
    const int code = pid > 0 ? Wait(pid) : -1;
    EXPECT_EQ(code, 0) << argv[1] << " " << argv[2] << ": " << ReadText(dir_ / "boardsim.log");
    return code == 0 ? ReadText(output) : "";
  }
  std::string boardsim_;
  std::vector<std::string> host_;
  fs::path dir_;
};

TEST_P(ServedUpdateCase, HostSequence) {
  const UpdateCase& c = GetParam();
  const fs::path flash = dir_ / "flash.bin", key = dir_ / "key.bin", capsule = dir_ / "update.cap",
                 backup = dir_ / "backup.bin", result = dir_ / "result.txt";
  ASSERT_TRUE(WriteBytes(flash, RunningImageFor(c.running)));
  ASSERT_TRUE(WriteBytes(key, PlatformKeyPayload()));
  ASSERT_TRUE(WriteBytes(capsule, CapsuleFor(c.capsule)));
  if (c.rollback_setting >= 0) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", c.rollback_setting);
    Boardsim({"vars", "set", "ImageRollbackSetting", "setup", "--hex", hex, "--flash", flash.string()});
  }
  ServedBoard server(boardsim_, flash, key, dir_ / "serve.log");
  ASSERT_FALSE(server.address().empty()) << "boardsim serve did not start: " << ReadText(dir_ / "serve.log");
  const Bytes before = ReadBytes(flash);  // the variable store formatted by now

  std::vector<std::string> argv = host_;
  char caller[16], flags[16];
  std::snprintf(caller, sizeof caller, "0x%X", c.caller_id);
  std::snprintf(flags, sizeof flags, "0x%X", c.flags);
  for (const std::string& w : {std::string("--capsule"), capsule.string(), std::string("--caller-id"),
                               std::string(caller), std::string("--flags"), std::string(flags),
                               std::string("--backup"), backup.string()})
    argv.push_back(w);
  std::vector<std::string> env = {"BOARD_SERVER=" + server.address()};
  if (Env("UPDATE_E2E_COPY") == "1") env.push_back("BOARD_SERVER_COPY=1");
  const int out = open(result.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t host = Spawn(argv, env, out, dir_ / "host.log");
  close(out);
  ASSERT_GT(host, 0) << "cannot start " << argv[0];
  const int exit_code = Wait(host);
  server.Stop();
  ASSERT_EQ(exit_code, 0) << ReadText(dir_ / "host.log");

  HostResult r;
  ASSERT_TRUE(ParseResult(ReadText(result), &r)) << ReadText(result) << ReadText(dir_ / "host.log");
  r.backup = ReadBytes(backup);
  ExpectCaseOutcome(c, r, before, ReadBytes(flash));
  if (c.recorded_for_reset) {
    // The records went into the variable store in the flash file: the
    // pending update of operation 2 and the capsule mailbox's address.
    const std::string pending = Boardsim(
        {"vars", "get", "UlxFlashUpd", "974231D5-ED4B-44D1-8870-CE515CC14D68", "--hex", "--flash", flash.string()});
    EXPECT_NE(pending.find("02"), std::string::npos) << pending;
    EXPECT_NE(Boardsim({"vars", "get", "CapsuleUpdateData", "711C703F-C285-4B10-A3B0-36ECBD3C8BE2", "--hex",
                        "--flash", flash.string()}),
              "");
  }
}

std::string CaseName(const ::testing::TestParamInfo<UpdateCase>& info) {
  std::string out;
  for (const char* p = info.param.name; *p != 0; ++p)
    out += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, ServedUpdateCase, ::testing::ValuesIn(UpdateCases()), CaseName);

}  // namespace
}  // namespace update_e2e
