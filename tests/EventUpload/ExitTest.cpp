// Process exit: a process that returns from main with thousands of uploads
// queued for a slow server ends within KORVEX_SHUTDOWN_TIMEOUT_MS plus a
// little; one whose threads still call into the library as main returns
// exits 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/LoopbackServer.h"
#include "support/Platform.h"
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

  testing_support::Child child;
  ASSERT_TRUE(child.Start({CML_EXIT_CHILD, url, "5000"}, {{"KORVEX_SHUTDOWN_TIMEOUT_MS", "1000"}}));
  // Generous slack over the 1 s bound: this guards against a hang, it is
  // not a speed measurement.
  const bool ended = child.Wait(std::chrono::seconds(10));
  child.Kill();
  ASSERT_TRUE(ended) << "the child still ran 10 s after returning from main";
  EXPECT_EQ(child.Describe(), "exit 0");
#ifndef _WIN32
  // Windows ends the upload thread as main returns: the first upload may
  // not have left yet.
  EXPECT_GE(server.Requests("/usage").size(), 1u);  // the first upload was under way
#endif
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
  testing_support::WriteFile(dir.path() + "log.properties", testing_support::FileProperties(log, "%m%n"));
  const std::string url = server.Url("/usage");
  const std::string properties = dir.path() + "log.properties";
  const int kEvents = 5;
  testing_support::Child child;
  ASSERT_TRUE(child.Start({CML_EXIT_CHILD, url, std::to_string(kEvents), properties},
                          {{"KORVEX_SHUTDOWN_TIMEOUT_MS", "5000"}}));
  child.Wait();
  EXPECT_EQ(child.Describe(), "exit 0");
  struct Expected {
    size_t leastSent, mostSent;
    const char* line;  // in the log once per event, or once for them all
    size_t lines;
  };
#ifdef _WIN32
  // Windows ends the pool's threads before the library's exit handlers
  // run: nothing is sent then (the first event may have left before), and
  // the queued events (this child has no outbox) are dropped, their line
  // written at exit all the same.
  const Expected expected{0, 1, " dropped since the last line", 1};
#else
  const Expected expected{kEvents, kEvents, "bRet = 1", kEvents};
#endif
  EXPECT_LE(expected.leastSent, server.Count("/usage"));
  EXPECT_GE(expected.mostSent, server.Count("/usage"));
  const std::string lines = testing_support::ReadFile(log);
  size_t logged = 0;
  for (size_t at = lines.find(expected.line); at != std::string::npos; at = lines.find(expected.line, at + 1)) {
    ++logged;
  }
  EXPECT_EQ(logged, expected.lines) << lines;
}

// Waits for `child`, at most `bound`; "" for exit 0, else what happened.
std::string Outcome(testing_support::Child& child, std::chrono::seconds bound) {
  if (!child.Wait(bound)) {
    child.Kill();
    return "hung";
  }
  return child.Describe() == "exit 0" ? "" : child.Describe();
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
                             "log4j.appender.file.File=" +
                                 dir.path() +
                                 "race.log\n"
                                 "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
                                 "log4j.appender.file.layout.ConversionPattern=%p %m%n\n");
  testing_support::SetEnv("KORVEX_SHUTDOWN_TIMEOUT_MS", "300");

  const int kRuns = 50;
  const int kAtOnce = 5;
  int clean = 0;
  std::string failures;
  for (int run = 0; run < kRuns; run += kAtOnce) {
    std::vector<std::unique_ptr<testing_support::Child>> children;
    for (int k = 0; k < kAtOnce; ++k) {
      // An installation of its own per child: concurrent children must not
      // share a data tree.
      const std::string app = dir.path() + std::to_string(run + k) + "/Apps/Client/";
      testing_support::MakeDirs(app);
      children.emplace_back(new testing_support::Child);
      children.back()->Start({CML_EXIT_RACE_CHILD, server.Url("/usage"), server.Url("/platform"), app, props}, {},
                             dir.path() + "stderr." + std::to_string(run + k));
    }
    for (int k = 0; k < kAtOnce; ++k) {
      const std::string outcome = Outcome(*children[k], std::chrono::seconds(30));
      if (outcome.empty()) {
        ++clean;
        continue;
      }
      if (failures.size() < 4000) {
        failures += "run " + std::to_string(run + k) + ": " + outcome + "\n" +
                    testing_support::ReadFile(dir.path() + "stderr." + std::to_string(run + k)).substr(0, 1500) + "\n";
      }
    }
  }
  EXPECT_EQ(kRuns, clean) << failures;
  EXPECT_GE(server.Count("/platform"), 1u);  // the callers did reach the library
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
  testing_support::SetEnv("KORVEX_PLATFORM_URL", server.Url("/platform").c_str());
  testing_support::SetEnv("KORVEX_USAGE_URL", server.Url("/usage").c_str());
  // log4cxx 1.0's RollingFileAppender (the template's) frees its private
  // part through a base pointer of another size at exit: AddressSanitizer
  // reports that inside log4cxx. Everything else stays checked.
  const char* asanSet = std::getenv("ASAN_OPTIONS");
  const bool hadAsan = asanSet != nullptr;
  const std::string asan = hadAsan ? asanSet : "";  // copied: setenv may free it
  testing_support::SetEnv("ASAN_OPTIONS", (asan + ":new_delete_type_mismatch=0").c_str());
  const std::string log = dir.path() + "UserData/Log/Viewer/Viewer.txt";

  const int kRuns = 20;
  std::string failures;
  for (int run = 0; run < kRuns; ++run) {
    std::remove(log.c_str());
    const std::string err = dir.path() + "stderr";
    testing_support::Child child;
    child.Start({CML_EXAMPLE_CLIENT, app}, {}, err);
    const std::string outcome = Outcome(child, std::chrono::seconds(30));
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
  testing_support::UnsetEnv("KORVEX_PLATFORM_URL");
  testing_support::UnsetEnv("KORVEX_USAGE_URL");
  if (hadAsan) {
    testing_support::SetEnv("ASAN_OPTIONS", asan.c_str());
  } else {
    testing_support::UnsetEnv("ASAN_OPTIONS");
  }
}

}  // namespace
