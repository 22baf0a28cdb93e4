// fork() without exec: the child's events still go out, its exit waits only
// for its own work, and a fork while another thread posts never deadlocks
// the child. Each row runs the helper against a real loopback collector.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LoopbackServer.h"
#include "support/Sanitizer.h"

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

int RunHelper(const std::string& url, const char* mode) {
  // Everything the child needs is made before the fork: between fork and
  // exec it may call only async-signal-safe functions (this process has
  // threads, one of which may hold the allocator's lock).
  std::vector<std::string> env = HelperEnvironment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::string path = CML_FORK_CHILD;
  std::string urlArg = url;
  std::string modeArg = mode;
  char* argv[] = {&path[0], &urlArg[0], &modeArg[0], nullptr};

  const pid_t child = fork();
  if (child == 0) {
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  int status = 0;
  const bool ended = testing_support::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; },
                                                std::chrono::seconds(120));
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

TEST(ForkTest, ChildOfAForkKeepsWorking) {
#if CML_TEST_SANITIZED && !(defined(__clang__) && __clang_major__ >= 19)
  // The sanitizer runtimes of gcc 12 and clang 14 do not take their
  // allocator's locks over fork(): a child deadlocks in malloc when another
  // thread of the parent was inside the allocator at the fork, whatever the
  // library does. gcc 12's ThreadSanitizer also gives a child's new thread
  // the id of a parent's thread (glibc reuses that thread's stack) and dies
  // on it. clang 19's runtimes handle both: the fork-tsan and fork-asan
  // builds run the test with them.
  GTEST_SKIP() << "this sanitizer runtime's allocator is not fork-safe";
#endif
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

}  // namespace
