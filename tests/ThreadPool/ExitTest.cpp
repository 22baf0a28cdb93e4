// The pool at process exit: a child returns from main with thousands of
// tasks queued, logging configured, and must exit cleanly within the bound.
// Also the singleton accessor itself.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ThreadPool/InnerTask.h"
#include "ThreadPool/ThreadPoolStealModel.h"
#include "support/Platform.h"
#include "support/TempDir.h"

namespace {

using comm_methodlib::CInnerTask;
using comm_methodlib::CThreadPoolStealModel;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

struct ChildResult {
  bool exited = false;  // false: killed after hanging
  std::string status;   // how it ended
  int code = -1;        // its exit code
  double seconds = 0;
};

// Runs the helper with a shutdown timeout of `timeoutMs`. A child still
// running after a minute counts as hung; that limit guards against a hang
// and measures nothing.
ChildResult RunChild(const std::string& mode, const std::string& props, int tasks, int timeoutMs) {
  ChildResult result;
  const auto start = std::chrono::steady_clock::now();
  testing_support::Child child;
  if (!child.Start({POOL_EXIT_CHILD, mode, props, std::to_string(tasks)},
                   {{"KORVEX_SHUTDOWN_TIMEOUT_MS", std::to_string(timeoutMs)}})) {
    return result;
  }
  result.exited = child.Wait(std::chrono::minutes(1));
  child.Kill();
  result.status = child.Describe();
  result.code = child.Exited() ? child.exitCode() : -1;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

std::string WriteLogConfig(const TempDir& dir) {
  const std::string props = dir.path() + "child.properties";
  WriteFile(props,
            "log4j.rootLogger=INFO, file\n"
            "log4j.appender.file=org.apache.log4j.FileAppender\n"
            "log4j.appender.file.File=" +
                dir.path() +
                "child.log\n"
                "log4j.appender.file.Append=false\n"
                "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
                "log4j.appender.file.layout.ConversionPattern=%m%n\n");
  return props;
}

void ExpectCleanExit(const ChildResult& r) {
  ASSERT_TRUE(r.exited) << "child hung";
  EXPECT_EQ(0, r.code) << r.status;
}

// The child's log with its line ends as '\n' (log4cxx ends lines with
// "\r\n" on Windows).
std::string ReadLog(const TempDir& dir) {
  std::string log = ReadFile(dir.path() + "child.log");
  log.erase(std::remove(log.begin(), log.end(), '\r'), log.end());
  return log;
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PoolExitTest, ReturnFromMainWithSlowTasksQueuedExitsCleanly) {
  double slowest = 0;
  for (int run = 0; run < 50; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    TempDir dir;
    // A bound of 600 ms leaves the threads 150 ms from the tasks' deadline
    // to return: room enough for a loaded machine and a sanitizer.
    const ChildResult r = RunChild("slow", WriteLogConfig(dir), 3000, 600);
    ExpectCleanExit(r);
    slowest = std::max(slowest, r.seconds);
    const std::string log = ReadLog(dir);
    // Tasks logged while the pool stopped, and so did the pool itself, after
    // main had returned: the logger outlived the pool.
    EXPECT_NE(std::string::npos, log.find(" ran\n"));
    ASSERT_NE(std::string::npos, log.find("queued tasks dropped unrun"))
        << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    EXPECT_EQ(std::string::npos, log.find("left running"));
    // Only tasks already running at the deadline give up: none starts past
    // it, one per pool thread at most (1 + 2 group threads, 4 surplus).
    EXPECT_GE(7u, Occurrences(log, " gave up\n"));
    if (HasFailure()) break;
  }
  RecordProperty("slowest_exit_seconds", std::to_string(slowest));
}

TEST(PoolExitTest, TaskIgnoringTheStopDoesNotHoldUpExit) {
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    TempDir dir;
    const ChildResult r = RunChild("stuck", WriteLogConfig(dir), 1000, 200);
    ExpectCleanExit(r);
    const std::string log = ReadLog(dir);
    EXPECT_NE(std::string::npos, log.find("stuck task started"));
    ASSERT_NE(std::string::npos, log.find("left running")) << log.substr(0, 2000);
    if (HasFailure()) break;
  }
}

class Noop : public CInnerTask {
 public:
  explicit Noop(std::atomic<int>& ran) : ran_(ran) {}
  void Exec() override { ++ran_; }

 private:
  std::atomic<int>& ran_;
};

TEST(PoolSingletonTest, OnePoolForEveryCaller) {
  EXPECT_FALSE(CThreadPoolStealModel::IsStopping());
  std::vector<CThreadPoolStealModel*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &Base::CSingleton<CThreadPoolStealModel>::Instance(); });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(1u, std::set<CThreadPoolStealModel*>(seen.begin(), seen.end()).size());

  CThreadPoolStealModel& pool = Base::CSingleton<CThreadPoolStealModel>::Instance();
  static std::atomic<int> ran{0};  // outlives the pool, which stops at exit
  pool.Start();
  for (int i = 0; i < 100; ++i) pool.AddTask(new Noop(ran));
  pool.Stop();
  EXPECT_EQ(100, ran.load());
  EXPECT_TRUE(CThreadPoolStealModel::IsStopping());
  pool.Stop();  // again: nothing
}

}  // namespace
