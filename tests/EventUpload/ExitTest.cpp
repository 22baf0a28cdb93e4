// A process that returns from main with thousands of uploads queued for a
// slow server ends within KORVEX_SHUTDOWN_TIMEOUT_MS plus a little.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/LoopbackServer.h"

namespace {

using testing_support::LoopbackServer;
using testing_support::Reply;

TEST(ExitTest, QueuedUploadsDoNotHoldTheProcess) {
  LoopbackServer server;
  Reply slow;
  slow.delayMs = 20000;  // far beyond the bound
  server.Script("/usage", {slow});
  const std::string url = server.Url("/usage");

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("KORVEX_SHUTDOWN_TIMEOUT_MS", "1000", 1);
    execl(CML_EXIT_CHILD, CML_EXIT_CHILD, url.c_str(), "5000", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Generous slack over the 1 s bound: this guards against a hang, it is
  // not a speed measurement.
  int status = 0;
  bool ended = testing_support::WaitUntil(
      [&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(10));
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended) << "the child still ran 10 s after returning from main";
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GE(server.Requests("/usage").size(), 1u);  // the first upload was under way
}

}  // namespace
