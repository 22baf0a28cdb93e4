// The outbox across real processes of the shared library: what an exit
// keeps, how long it takes, and what the next process sends.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EventUpload/Outbox/OutboxStore.h"
#include "Sequence.h"
#include "support/ClosedPort.h"
#include "support/LoopbackServer.h"
#include "support/Platform.h"
#include "support/Sanitizer.h"
#include "support/TempDir.h"

namespace {

using comm_methodlib::COutboxStore;
using comm_methodlib::OutboxLimits;
using comm_methodlib::OutboxStats;
using testing_support::LoopbackServer;
using testing_support::MonotonicNs;
using testing_support::Reply;
using testing_support::SeenRequest;

struct ChildRun {
  std::string status;        // how it ended: "exit 0" for a clean exit
  long long returnedNs = 0;  // when the child's main returned
  long long endedNs = 0;     // when the parent saw it end
  long long switches = -1;   // the library's context switches over QUIET_MS, when asked
};

// What an exit may take beyond the shutdown bound. Under a sanitizer the
// child's own exit work (LeakSanitizer's heap scan, for one) is counted too;
// an exit that waited for the slow collector would still take far longer.
#if CML_TEST_SANITIZED
const long long kExitSlackMs = 1500;
#else
const long long kExitSlackMs = 500;
#endif

// Marks this test process's events. Tests of this binary run side by side in
// other processes, and a port one of them leaves may become another's.
std::string RunTag() { return std::to_string(testing_support::ProcessId()); }

// Runs the child; its stdout gives the moment its main returned and, when
// asked, the library's context switches.
ChildRun RunChild(const std::string& url, int events, int holdMs, const std::map<std::string, std::string>& env,
                  int quietMs = 0) {
  ChildRun run;
  testing_support::TempDir out;
  std::vector<std::string> argv{CML_OUTBOX_CHILD, url, std::to_string(events), std::to_string(holdMs), RunTag()};
  if (quietMs > 0) argv.push_back(std::to_string(quietMs));
  testing_support::Child child;
  if (!child.Start(argv, env, out.path() + "stdout", false)) return run;
  child.Wait();
  run.endedNs = MonotonicNs();
  run.status = child.Describe();
  const std::string text = testing_support::ReadFile(out.path() + "stdout");
  if (!text.empty()) run.returnedNs = std::atoll(text.c_str());
  const size_t second = text.find('\n');
  if (second != std::string::npos && second + 1 < text.size()) run.switches = std::atoll(text.c_str() + second + 1);
  return run;
}

int64_t Rows(const std::string& path) {
  COutboxStore store(path, OutboxLimits());
  OutboxStats stats;
  if (!store.Open(false) || !store.GetStats(&stats)) return 0;
  return stats.rows;
}

class OutboxExitTest : public ::testing::Test {
 protected:
  std::string DbPath() const { return dir_.path() + "UsageSpool.db"; }
  testing_support::TempDir dir_;
};

TEST_F(OutboxExitTest, EventsOfADownCollectorAreSentOnceOldestFirstByTheNextProcess) {
  const testing_support::ClosedPort dead;
  const ChildRun first = RunChild(dead.Url("/usage"), 20, 0, {{"KORVEX_USAGE_SPOOL", DbPath()}});
  ASSERT_EQ(first.status, "exit 0");
  EXPECT_EQ(20, Rows(DbPath()));

  LoopbackServer up;
  const ChildRun second = RunChild(up.Url("/usage"), 0, 1500, {{"KORVEX_USAGE_SPOOL", DbPath()}});
  ASSERT_EQ(second.status, "exit 0");
  std::vector<int> expected;
  for (int i = 1; i <= 20; ++i) expected.push_back(i);
  EXPECT_EQ(expected, Sequence(up.Requests("/usage"), RunTag()));
  EXPECT_EQ(0, Rows(DbPath()));
}

TEST_F(OutboxExitTest, ASlowCollectorDoesNotStretchTheExitAndTheNextProcessDeliversEverything) {
  LoopbackServer slow;
  slow.Script("/usage", {Reply{200, "{}", {}, false, 2000}});
  const ChildRun first =
      RunChild(slow.Url("/usage"), 50, 0, {{"KORVEX_USAGE_SPOOL", DbPath()}, {"KORVEX_SHUTDOWN_TIMEOUT_MS", "1000"}});
  ASSERT_EQ(first.status, "exit 0");
  ASSERT_NE(0, first.returnedNs);
  EXPECT_LT(first.endedNs - first.returnedNs, (1000 + kExitSlackMs) * 1000 * 1000) << "bound 1 s + slack";

  LoopbackServer fast;
  const ChildRun second = RunChild(fast.Url("/usage"), 0, 2000, {{"KORVEX_USAGE_SPOOL", DbPath()}});
  ASSERT_EQ(second.status, "exit 0");
  std::vector<int> all = Sequence(slow.Requests("/usage"), RunTag());
  const std::vector<int> replayed = Sequence(fast.Requests("/usage"), RunTag());
  all.insert(all.end(), replayed.begin(), replayed.end());
  std::multiset<int> counted(all.begin(), all.end());
  int twice = 0;
  for (int i = 1; i <= 50; ++i) {
    EXPECT_GE(counted.count(i), 1u) << i;
    if (counted.count(i) > 1) ++twice;
  }
  EXPECT_LE(twice, 1) << "slow collector saw " << ::testing::PrintToString(Sequence(slow.Requests("/usage"), RunTag()))
                      << " of " << slow.Count("/usage") << " requests";
  EXPECT_EQ(0, Rows(DbPath()));
}

// Ten thousand events queued for a slow collector when main returns: the
// exit, spooling included, keeps to a short bound, and every event is
// either delivered or in the outbox.
TEST_F(OutboxExitTest, TenThousandQueuedExitWithinTheBoundAndLoseNothing) {
  LoopbackServer slow;
  slow.Script("/usage", {Reply{200, "{}", {}, false, 2000}});
  const ChildRun run =
      RunChild(slow.Url("/usage"), 10000, 0, {{"KORVEX_USAGE_SPOOL", DbPath()}, {"KORVEX_SHUTDOWN_TIMEOUT_MS", "500"}});
  ASSERT_EQ(run.status, "exit 0");
  ASSERT_NE(0, run.returnedNs);
  // Under a sanitizer, printing and writing ten thousand bodies beside other
  // tests takes seconds of its own: the bound is checked in plain builds
  // only; every build checks that nothing is lost.
  if (!CML_TEST_SANITIZED) {
    EXPECT_LT(run.endedNs - run.returnedNs, (500 + kExitSlackMs) * 1000 * 1000) << "bound 0.5 s + slack";
  }
  const std::vector<int> delivered = Sequence(slow.Requests("/usage"), RunTag());
  std::set<int> seen(delivered.begin(), delivered.end());
  // One cut off at the deadline may be in both: at least once.
  EXPECT_GE(static_cast<int64_t>(seen.size()) + Rows(DbPath()), 10000) << "delivered " << delivered.size();
  EXPECT_LE(Rows(DbPath()), 10000);
}

// An outage's pause is slept through: a client with a full outbox and
// nothing to send does not wake until the pause ends, whatever it kept.
// The first event's transport retries wait a second each; the last reply's
// Retry-After then pauses delivery for a minute.
TEST_F(OutboxExitTest, APausedClientWithAFullOutboxSleeps) {
#ifdef _WIN32
  GTEST_SKIP() << "counts the library threads' context switches in /proc; Windows has no such count";
#else
  LoopbackServer down;
  const Reply retrySoon{503, "{}", {{"Retry-After", "1"}}, false, 0};
  down.Script("/usage", {retrySoon, retrySoon, Reply{503, "{}", {{"Retry-After", "60"}}, false, 0}});
  const ChildRun run = RunChild(down.Url("/usage"), 200, 3000,
                                {{"KORVEX_USAGE_SPOOL", DbPath()},
                                 {"KORVEX_USAGE_SPOOL_MAX_EVENTS", "100"},
                                 {"KORVEX_SHUTDOWN_TIMEOUT_MS", "300"}},
                                2000);
  EXPECT_EQ(run.status, "exit 0");
  EXPECT_EQ(down.Count("/usage"), 3u);  // the pause began at the third reply
  EXPECT_EQ(Rows(DbPath()), 100);
  ASSERT_GE(run.switches, 0);
  EXPECT_LT(run.switches, 5);
#endif
}

}  // namespace
