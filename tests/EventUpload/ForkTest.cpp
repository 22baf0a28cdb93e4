// fork() without exec: the child's events still go out, its exit waits only
// for its own work, and a fork while another thread posts never deadlocks
// the child. Each row runs the helper against a real loopback collector.
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LoopbackServer.h"
#include "support/Sanitizer.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

using testing_support::LoopbackServer;

// The helper's environment: this one's, with the shutdown bound and, for
// ThreadSanitizer, leave to start threads in a child of a multi-threaded
// process (the runtime then stops checking in that child) and no pause at
// exit (a second per process; the busy helper forks fifty unchecked
// children).
std::vector<std::string> HelperEnvironment() {
  std::vector<std::string> env;
  const std::string forkOptions = "die_after_fork=0:atexit_sleep_ms=0";
  std::string tsan = "TSAN_OPTIONS=" + forkOptions;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "KORVEX_SHUTDOWN_TIMEOUT_MS=", 27) == 0) continue;
    if (std::strncmp(*e, "TSAN_OPTIONS=", 13) == 0) {
      tsan = std::string(*e) + ":" + forkOptions;
      continue;
    }
    env.emplace_back(*e);
  }
  env.push_back("KORVEX_SHUTDOWN_TIMEOUT_MS=10000");
  env.push_back(tsan);
  return env;
}

int RunHelper(const std::string& url, const char* mode, const std::vector<std::string>& more = {},
              const std::vector<std::string>& moreEnv = {}) {
  // Everything the child needs is made before the fork: between fork and
  // exec it may call only async-signal-safe functions (this process has
  // threads, one of which may hold the allocator's lock).
  std::vector<std::string> env = HelperEnvironment();
  env.insert(env.end(), moreEnv.begin(), moreEnv.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::string path = CML_FORK_CHILD;
  std::string urlArg = url;
  std::string modeArg = mode;
  std::vector<std::string> moreArgs = more;
  std::vector<char*> argv = {&path[0], &urlArg[0], &modeArg[0]};
  for (std::string& a : moreArgs) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  const bool ended =
      testing_support::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(120));
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The "what" attribute of a direct-path body.
std::string WhatOf(const std::string& body) {
  const std::size_t key = body.find("\"what\"");
  if (key == std::string::npos) return std::string();
  const std::size_t open = body.find('"', body.find(':', key) + 1);
  const std::size_t close = body.find('"', open + 1);
  if (open == std::string::npos || close == std::string::npos) return std::string();
  return body.substr(open + 1, close - open - 1);
}

// The sanitizer runtimes of gcc 12 and clang 14 do not take their
// allocator's locks over fork(): a child deadlocks in malloc when another
// thread of the parent was inside the allocator at the fork, whatever the
// library does. gcc 12's ThreadSanitizer also gives a child's new thread the
// id of a parent's thread (glibc reuses that thread's stack) and dies on it.
// clang 19's runtimes handle both: the fork-tsan and fork-asan builds run
// the tests with them.
#if CML_TEST_SANITIZED && !(defined(__clang__) && __clang_major__ >= 19)
#define SKIP_UNLESS_FORK_SAFE_RUNTIME() GTEST_SKIP() << "this sanitizer runtime's allocator is not fork-safe"
#else
#define SKIP_UNLESS_FORK_SAFE_RUNTIME() (void)0
#endif

TEST(ForkTest, ChildOfAForkKeepsWorking) {
  SKIP_UNLESS_FORK_SAFE_RUNTIME();
  struct Case {
    const char* mode;
    std::size_t forked;  // events posted by grandchildren
  };
  // Every event but the grandchildren's "forked" is posted once, so it must
  // arrive once: "before fork" from the helper, never again from a
  // grandchild (the parent's queued tasks are the parent's), and each of the
  // busy helper's numbered events. The helper's exit sends what is left at
  // the latest.
  const Case cases[] = {{"deliver", 3}, {"idle", 0}, {"busy", 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    LoopbackServer server;
    EXPECT_EQ(0, RunHelper(server.Url("/usage"), c.mode));
    std::map<std::string, std::size_t> seen;
    std::size_t forked = 0;
    for (const auto& r : server.Requests("/usage")) {
      const std::string what = WhatOf(r.body);
      if (what == "forked" || what.compare(0, 6, "child ") == 0) ++forked;
      if (what != "forked") ++seen[what];
    }
    EXPECT_EQ(c.forked, forked);
    EXPECT_EQ(1u, seen["before fork"]);
    for (const auto& s : seen) EXPECT_EQ(1u, s.second) << "sent more than once: " << s.first;
  }
}

// An application directory with a setup file, and an empty data root
// beside it, in `dir`; returns the application directory.
std::string MakeApplication(const testing_support::TempDir& dir) {
  const std::string app = dir.path() + "app/";
  EXPECT_EQ(0, ::mkdir(app.c_str(), 0755));
  EXPECT_EQ(0, ::mkdir((app + "maintain").c_str(), 0755));
  EXPECT_EQ(0, ::mkdir((dir.path() + "data").c_str(), 0755));
  testing_support::WriteFile(app + "maintain/Setup.xml.benchmark",
                             "<Configs><ProductType><Value>0</Value></ProductType><VersionType><Value>0</Value>"
                             "</VersionType><Translator><Value>0</Value></Translator></Configs>");
  return app;
}

// Fifty forks while four threads read the setup file in a loop: libxml2
// holds process-wide locks of its own for moments of every parse, and no
// child may find one held; each child forks once more, to show that the
// fork gate it inherited still works.
TEST(ForkTest, AForkWhileAnotherThreadReadsXmlLeavesAWorkingChild) {
  SKIP_UNLESS_FORK_SAFE_RUNTIME();
  testing_support::TempDir dir;
  const std::string app = MakeApplication(dir);
  LoopbackServer server;
  EXPECT_EQ(0, RunHelper(server.Url("/usage"), "setup-busy", {app}, {"KORVEX_DATA_ROOT=" + dir.path() + "data/"}))
      << "5: a child hung or could not read the setup file";
}

// Each run is a fresh process, so that its first uses are first: two
// threads make them while the main thread forks 0 to 1 ms after starting
// them. No child may hang, and every child's event arrives (or is kept).
// Every other run starts on a new data root, which the parent's thread and
// the child then make at the same moment.
TEST(ForkTest, AForkDuringTheFirstUsesLeavesAWorkingChild) {
  SKIP_UNLESS_FORK_SAFE_RUNTIME();
  testing_support::TempDir dir;
  const std::string app = MakeApplication(dir);
  const int kRuns = 200;
  // A child exits at once: a long shutdown bound lets its event go out even
  // when the loopback server is slow to take it under load.
  LoopbackServer server;
  std::map<int, int> failures;  // exit code -> runs
  for (int run = 0; run < kRuns; ++run) {
    const std::string delayUs = std::to_string((run % 21) * 50);
    const std::string root = dir.path() + "data/" + (run % 2 == 0 ? "new-" + std::to_string(run) + "/" : "shared/");
    const int code = RunHelper(server.Url("/usage"), "first-use", {app, delayUs},
                               {"KORVEX_DATA_ROOT=" + root, "KORVEX_SHUTDOWN_TIMEOUT_MS=10000"});
    if (code != 0) ++failures[code];
  }
  EXPECT_TRUE(failures.empty()) << "runs failed (4: a child hung; 6: a child could not use the data service): "
                                << ::testing::PrintToString(failures);
  // Arrived, or kept in the outbox of its root for the next process: an
  // exit whose bound ran out while an earlier run's rows went out first
  // keeps the rest, and nothing is lost.
  std::map<std::string, int> seen;
  for (const auto& r : server.Requests("/usage")) ++seen[WhatOf(r.body)];
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() + "data/")) {
    if (entry.path().filename() != "UsageSpool.db") continue;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(entry.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* rows = nullptr;
      sqlite3_prepare_v2(db, "SELECT body FROM events", -1, &rows, nullptr);
      while (rows != nullptr && sqlite3_step(rows) == SQLITE_ROW) {
        ++seen[WhatOf(std::string(static_cast<const char*>(sqlite3_column_blob(rows, 0)),
                                  static_cast<size_t>(sqlite3_column_bytes(rows, 0))))];
      }
      sqlite3_finalize(rows);
    }
    sqlite3_close(db);
  }
  EXPECT_EQ(kRuns, seen["first-use child"]);
  EXPECT_EQ(kRuns, seen["parent"]);
}

}  // namespace
