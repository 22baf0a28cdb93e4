// One path of the demo in a child process: its own region, its own log of
// what went wrong.
#include "DemoPath.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "DemoReport.h"
#include "Output.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace cml {

namespace {

namespace fs = std::filesystem;

// Resolves the running program's own file, so that the client is the same program however the
// parent was started.
std::string SelfPath() {
  std::error_code ec;
  const fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("cml") : p.string();
}

// Runs `cml demo-client` with the settings added to the environment and its
// stdout and stderr sent to `output`; returns its pid, or -1.
pid_t SpawnClient(const std::string& appDir, const std::string& phase,
                  const std::map<std::string, std::string>& settings, const std::string& output) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    // An inherited variable that settings also names is left out, so each of those names occurs
    // once in the new environment and the demo's value is the one found.
    if (settings.count(name) == 0) env.push_back(entry);
  }
  for (const auto& s : settings) env.push_back(s.first + "=" + s.second);
  const std::string self = SelfPath();
  std::vector<std::string> argv = {self, "demo-client", "--app-dir", appDir, "--phase", phase};
  // These arrays point into the strings of argv and env, so neither vector may change or go away
  // before posix_spawn returns. Both arrays must end in a null pointer.
  std::vector<char*> cargv, cenv;
  for (std::string& a : argv) cargv.push_back(&a[0]);
  cargv.push_back(nullptr);
  for (std::string& e : env) cenv.push_back(&e[0]);
  cenv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Comes after the open, so that stderr becomes a copy of the new stdout. The two then share one
  // file offset and do not overwrite each other's lines.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number instead of setting errno, so 0 is its only success.
  return rc == 0 ? pid : -1;
}

// Splits the client's output into reasons, one for each line; blank lines are dropped.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace

void RunPath(PathResult* r, const std::string& appDir, std::map<std::string, std::string> settings,
             const DemoServer& server, std::chrono::seconds limit) {
  // settings is a copy, so the region set here does not carry over to the next path.
  settings["KORVEX_USAGE_REGION"] = std::to_string(r->region);
  std::string pattern = (fs::temp_directory_path() / "cml-demo-client.XXXXXX").string();
  const int fd = mkstemp(&pattern[0]);
  if (fd < 0) {
    r->reasons.push_back("cannot create a file for the client's output");
    return;
  }
  // mkstemp was needed only to create a file with a unique name; the client opens it again by that
  // name.
  close(fd);
  const std::string output = pattern;
  const pid_t pid = SpawnClient(appDir, r->name, settings, output);
  if (pid < 0) {
    // On this early return r->ok and r->received keep their defaults, false and 0, so the path is
    // reported as failed.
    r->reasons.push_back("cannot start the demo client");
    fs::remove(output);
    return;
  }
  // The live count rewrites one line with a carriage return, which would only clutter a redirected
  // stderr.
  const bool tty = isatty(STDERR_FILENO) != 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  bool timedOut = false;
  for (;;) {
    if (tty) {
      // The shown count is capped: 4 bodies where 3 are expected show as 3/3. r->received keeps
      // the true 4, and the path then fails.
      std::fprintf(stderr, "\r  %s path: %zu/%zu bodies received ", r->name.c_str(),
                   std::min(server.CountOf(r->route), r->expected), r->expected);
    }
    // With WNOHANG the call returns 0 while the client still runs. Asking before the deadline test
    // means a client that has just ended is not counted as timed out.
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Waits for the killed client, so that it does not stay behind as a zombie.
      waitpid(pid, &status, 0);
      timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  r->received = server.CountOf(r->route);
  if (tty) {
    std::fprintf(stderr, "\r  %s path: %zu/%zu bodies received%s\n", r->name.c_str(),
                 std::min(r->received, r->expected), r->expected, timedOut ? ", timed out" : "");
  }
  // This assignment replaces the whole list, so reasons found by the parent have to be added after
  // it.
  r->reasons = Lines(ReadWholeFile(output));
  fs::remove(output);
  if (timedOut) {
    r->reasons.push_back("the client did not finish within " + std::to_string(limit.count()) + " s");
  }
  // The exit code means something only after a normal exit; a client ended by a signal fails at
  // WIFEXITED.
  const bool clientOk = !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // A stand-alone reason for a client that failed without printing anything, for example one ended
  // by a signal.
  if (!timedOut && !clientOk && r->reasons.empty()) r->reasons.push_back("the client failed");
  // Both sides must agree: the client saw every body delivered, and the collector counted exactly
  // the expected number. Extra bodies fail the path too.
  r->ok = clientOk && r->received == r->expected;
  if (clientOk && !r->ok) {
    r->reasons.push_back("the collector received " + std::to_string(r->received) + " bodies, " +
                         std::to_string(r->expected) + " expected");
  }
}

std::string Summary(const PathResult& r) {
  char line[200];
  std::snprintf(line, sizeof(line), "  %-6s path (region %d): %zu events sent, %zu bodies expected, ",
                r.name.c_str(), r.region, r.events, r.expected);
  // Only the short, fixed part goes through the 200-byte buffer; reasons can be of any length and
  // are appended to the string.
  std::string out = line;
  out += std::to_string(r.received) + " received";
  out += r.ok ? ": ok\n" : ": FAILED\n";
  for (const std::string& reason : r.reasons) out += "      " + reason + "\n";
  return out;
}

// Each path carries the same numbers and reasons as its Summary text. Objects added to a parent
// belong to it, so the whole tree hangs on obj.
void PrintJsonResult(const std::string& appDir, const std::string& root,
                     const std::vector<PathResult>& results, bool ok) {
  cJSON* obj = cJSON_CreateObject();
  cJSON_AddBoolToObject(obj, "ok", ok);
  cJSON_AddStringToObject(obj, "appDir", appDir.c_str());
  cJSON_AddStringToObject(obj, "dataRoot", root.c_str());
  cJSON* paths = cJSON_AddArrayToObject(obj, "paths");
  for (const PathResult& r : results) {
    cJSON* p = cJSON_CreateObject();
    cJSON_AddStringToObject(p, "path", r.name.c_str());
    cJSON_AddNumberToObject(p, "region", r.region);
    cJSON_AddNumberToObject(p, "events", static_cast<double>(r.events));
    cJSON_AddNumberToObject(p, "expected", static_cast<double>(r.expected));
    cJSON_AddNumberToObject(p, "received", static_cast<double>(r.received));
    cJSON_AddBoolToObject(p, "ok", r.ok);
    cJSON* reasons = cJSON_AddArrayToObject(p, "reasons");
    for (const std::string& reason : r.reasons) {
      cJSON_AddItemToArray(reasons, cJSON_CreateString(reason.c_str()));
    }
    cJSON_AddItemToArray(paths, p);
  }
  PrintJson(obj);
}

}  // namespace cml
