// Child processes through posix_spawn, and the terminal through ioctl.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "Platform.h"

extern char** environ;

namespace cml {
namespace platform {

std::string SelfPath() {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("cml") : p.string();
}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

size_t TerminalWidth() {
  winsize ws{};
  if (!::isatty(STDOUT_FILENO) || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

struct Child::State {
  pid_t pid = -1;
  bool ended = false;
  int exitCode = -1;
};

Child::Child() : state_(new State) {}
Child::~Child() = default;

namespace {

// This process's environment with `settings` replacing or adding entries.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& settings) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (settings.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
  }
  for (const auto& s : settings) env.push_back(s.first + "=" + s.second);
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(&s[0]);
  out.push_back(nullptr);
  return out;
}

}  // namespace

bool Child::Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& settings,
                  const std::string& output) {
  std::vector<std::string> args = argv;
  std::vector<std::string> env = ChildEnvironment(settings);
  std::vector<char*> cargv = Pointers(args);
  std::vector<char*> cenv = Pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int rc = posix_spawn(&state_->pid, args[0].c_str(), &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) state_->pid = -1;
  return rc == 0;
}

namespace {

int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

bool Child::Poll(int* exitCode) {
  if (!state_->ended && state_->pid > 0) {
    int status = 0;
    if (::waitpid(state_->pid, &status, WNOHANG) == state_->pid) {
      state_->ended = true;
      state_->exitCode = ExitCodeOf(status);
    }
  }
  if (state_->ended) *exitCode = state_->exitCode;
  return state_->ended;
}

void Child::Kill() {
  if (state_->ended || state_->pid <= 0) return;
  ::kill(state_->pid, SIGKILL);
  int status = 0;
  ::waitpid(state_->pid, &status, 0);
  state_->ended = true;
  state_->exitCode = ExitCodeOf(status);
}

}  // namespace platform
}  // namespace cml
