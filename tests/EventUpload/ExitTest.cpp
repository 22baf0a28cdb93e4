// Process exit: a process that returns from main with thousands of uploads
// queued for a slow server ends within KORVEX_SHUTDOWN_TIMEOUT_MS plus a
// little; one whose threads still call into the library as main returns
// exits 0.
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/LoopbackServer.h"
#include "support/TempDir.h"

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

// Logging configured after the pool started registers the logger's close
// at exit after the pool's stop; the events posted then still get their
// outcome lines, written while the stop sends them at exit.
TEST(ExitTest, LoggingConfiguredAfterThePoolStartedStillLogsEveryOutcomeAtExit) {
  LoopbackServer server;
  Reply slow;
  slow.delayMs = 100;  // the events are still queued when main returns
  server.Script("/usage", {slow});
  testing_support::TempDir dir;
  const std::string log = dir.path() + "out.txt";
  testing_support::WriteFile(dir.path() + "log.properties",
                             "log4j.rootLogger=INFO, F\n"
                             "log4j.appender.F=org.apache.log4j.FileAppender\n"
                             "log4j.appender.F.File=" + log + "\n"
                             "log4j.appender.F.layout=org.apache.log4j.PatternLayout\n"
                             "log4j.appender.F.layout.ConversionPattern=%m%n\n");
  const std::string url = server.Url("/usage");
  const std::string properties = dir.path() + "log.properties";
  const int kEvents = 5;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("KORVEX_SHUTDOWN_TIMEOUT_MS", "5000", 1);
    execl(CML_EXIT_CHILD, CML_EXIT_CHILD, url.c_str(), std::to_string(kEvents).c_str(), properties.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(server.Count("/usage"), static_cast<size_t>(kEvents));
  const std::string lines = testing_support::ReadFile(log);
  size_t logged = 0;
  for (size_t at = lines.find("bRet = 1"); at != std::string::npos; at = lines.find("bRet = 1", at + 1)) ++logged;
  EXPECT_EQ(logged, static_cast<size_t>(kEvents)) << lines;
}

// Runs `path` with `argv` and `envp`, its stderr to `output`; the child's pid.
pid_t Spawn(const char* path, char* const* argv, char* const* envp, const std::string& output) {
  const pid_t child = fork();
  if (child != 0) return child;
  // Only async-signal-safe calls between fork and exec: everything the child
  // needs is built before the fork.
  const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) dup2(fd, 2);
  execve(path, argv, envp);
  _exit(127);
}

// 50 runs, five at a time: each must exit 0 (no abort from a destroyed lock,
// no sanitizer report, no hang).
TEST(ExitTest, CallsWhileMainReturnsStillExitZero) {
  LoopbackServer server;
  // One connection per exchange, so that a hundred callers never wait for
  // the server's threads. The platform answers "off": the refusal is logged.
  const std::map<std::string, std::string> close{{"Connection", "close"}};
  server.Script("/platform", {Reply{200, "{}", close, false, 0}});
  server.Script("/usage", {Reply{200, "{}", close, false, 0}});
  testing_support::TempDir dir;
  const std::string props = dir.path() + "log.properties";
  testing_support::WriteFile(props,
                             "log4j.rootLogger=INFO, file\n"
                             "log4j.appender.file=org.apache.log4j.FileAppender\n"
                             "log4j.appender.file.File=" + dir.path() + "race.log\n"
                             "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
                             "log4j.appender.file.layout.ConversionPattern=%p %m%n\n");
  setenv("KORVEX_SHUTDOWN_TIMEOUT_MS", "300", 1);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(nullptr);

  const int kRuns = 50;
  const int kAtOnce = 5;
  int clean = 0;
  std::string failures;
  for (int run = 0; run < kRuns; run += kAtOnce) {
    std::vector<pid_t> children;
    for (int k = 0; k < kAtOnce; ++k) {
      // An installation of its own per child: concurrent children must not
      // share a data tree.
      const std::string app = dir.path() + std::to_string(run + k) + "/Apps/Client/";
      testing_support::MakeDirs(app);
      std::vector<std::string> args{CML_EXIT_RACE_CHILD, server.Url("/usage"), server.Url("/platform"),
                                    app, props};
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      children.push_back(Spawn(CML_EXIT_RACE_CHILD, argv.data(), envp.data(), dir.path() + "stderr." + std::to_string(run + k)));
    }
    for (int k = 0; k < kAtOnce; ++k) {
      int status = 0;
      const pid_t child = children[k];
      const bool ended = testing_support::WaitUntil(
          [&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(30));
      if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
      }
      if (ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        ++clean;
        continue;
      }
      if (failures.size() < 4000) {
        failures += "run " + std::to_string(run + k) + ": " +
                    (!ended ? std::string("hung")
                     : WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                         : "signal " + std::to_string(WTERMSIG(status))) +
                    "\n" + testing_support::ReadFile(dir.path() + "stderr." + std::to_string(run + k)).substr(0, 1500) + "\n";
      }
    }
  }
  EXPECT_EQ(kRuns, clean) << failures;
  EXPECT_GE(server.Count("/platform"), 1u);  // the callers did reach the library
}

// Waits for `child`, at most `bound`; "" for exit 0, else what happened.
std::string Outcome(pid_t child, std::chrono::seconds bound) {
  int status = 0;
  const bool ended =
      testing_support::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, bound);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return "hung";
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? "" : "exit " + std::to_string(WEXITSTATUS(status));
  return "signal " + std::to_string(WTERMSIG(status));
}

// The README's client with the shipped logging template and upload on: it
// posts one event and returns from main at once. Every run exits 0, the
// event arrives and its outcome line is in the component's log, whichever
// thread wrote the record and whichever ended first.
TEST(ExitTest, TheExampleClientPostsAndExitsCleanly) {
  LoopbackServer server;
  server.Script("/platform", {Reply{200, "{\"UpLoadSystemDataCfg\":{\"enableUpLoadSystemInfo\":true}}", {}, false, 0}});
  testing_support::TempDir dir;
  const std::string app = dir.path() + "Korvex/Client/";
  testing_support::MakeDirs(app + "maintain");
  for (const char* name : {"Setup.xml.benchmark", "log4cxx.properties.benchmark"}) {
    testing_support::WriteFile(app + "maintain/" + name,
                               testing_support::ReadFile(std::string(CML_EXAMPLE_MAINTAIN) + name));
  }
  setenv("KORVEX_PLATFORM_URL", server.Url("/platform").c_str(), 1);
  setenv("KORVEX_USAGE_URL", server.Url("/usage").c_str(), 1);
  // log4cxx 1.0's RollingFileAppender (the template's) frees its private
  // part through a base pointer of another size at exit: AddressSanitizer
  // reports that inside log4cxx. Everything else stays checked.
  const char* asanSet = std::getenv("ASAN_OPTIONS");
  const bool hadAsan = asanSet != nullptr;
  const std::string asan = hadAsan ? asanSet : "";  // copied: setenv may free it
  setenv("ASAN_OPTIONS", (asan + ":new_delete_type_mismatch=0").c_str(), 1);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  std::string args[] = {CML_EXAMPLE_CLIENT, app};
  char* argv[] = {&args[0][0], &args[1][0], nullptr};
  const std::string log = dir.path() + "UserData/Log/Viewer/Viewer.txt";

  const int kRuns = 20;
  std::string failures;
  for (int run = 0; run < kRuns; ++run) {
    std::remove(log.c_str());
    const std::string err = dir.path() + "stderr";
    const std::string outcome = Outcome(Spawn(CML_EXAMPLE_CLIENT, argv, envp.data(), err), std::chrono::seconds(30));
    const std::string lines = testing_support::ReadFile(log);
    const bool logged = lines.find("libcurlUploadSystemData strData = ") != std::string::npos &&
                        lines.find("bRet = 1") != std::string::npos;
    if (!outcome.empty() || !logged) {
      failures += "run " + std::to_string(run) + ": " + (outcome.empty() ? "no outcome line" : outcome) + "\n" +
                  testing_support::ReadFile(err).substr(0, 1500) + "\n";
    }
  }
  EXPECT_EQ(failures, "");
  EXPECT_EQ(server.Count("/usage"), static_cast<size_t>(kRuns));
  unsetenv("KORVEX_PLATFORM_URL");
  unsetenv("KORVEX_USAGE_URL");
  if (hadAsan) {
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
}

}  // namespace
