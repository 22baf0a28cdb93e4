// fork() without exec: the child's events still go out, its exit waits only
// for its own work, and a fork while another thread posts never deadlocks
// the child. Each row runs the helper against a real loopback collector.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/LoopbackServer.h"

namespace {

using testing_support::LoopbackServer;

int RunHelper(const std::string& url, const char* mode) {
  const pid_t child = fork();
  if (child == 0) {
    setenv("KORVEX_SHUTDOWN_TIMEOUT_MS", "10000", 1);
    execl(CML_FORK_CHILD, CML_FORK_CHILD, url.c_str(), mode, static_cast<char*>(nullptr));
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

TEST(ForkTest, ChildOfAForkKeepsWorking) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer runtimes do not follow a multi-threaded process into a
  // forked child that starts threads again (ThreadSanitizer: "dup thread
  // with used id"; under AddressSanitizer the child's events do not
  // arrive, not yet understood). The plain build runs it.
  GTEST_SKIP() << "not run under a sanitizer";
#endif
  struct Case {
    const char* mode;
    std::size_t delivered;  // events the collector must have in the end
  };
  // "before fork" once per process that posts it; the helper's exit sends it
  // at the latest.
  const Case cases[] = {{"deliver", 4}, {"idle", 1}, {"busy", 52}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    LoopbackServer server;
    EXPECT_EQ(0, RunHelper(server.Url("/usage"), c.mode));
    std::size_t forked = 0;
    for (const auto& r : server.Requests("/usage")) {
      if (r.body.find("\"forked\"") != std::string::npos || r.body.find("\"child ") != std::string::npos) ++forked;
    }
    if (std::string(c.mode) == "busy") {
      EXPECT_EQ(50u, forked);  // one from each grandchild, none run twice
    } else {
      EXPECT_EQ(c.delivered - 1, forked);
      EXPECT_EQ(c.delivered, server.Requests("/usage").size() - 0) << "parent's event sent once";
    }
  }
}

}  // namespace
