// The client's controls over usage upload, through real client processes
// of the shared library, a real outbox file and the loopback collector:
// consent in its three states, with and without KORVEX_REQUIRE_CONSENT, a
// revocation seen by another process, flush, pause and resume, the
// delivery counters, and gzip bodies on the wire.
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EventUpload/Delivery/UsageConsent.h"
#include "EventUpload/Delivery/UsageDelivery.h"
#include "EventUpload/EventUploadTask.h"
#include "EventUpload/Outbox/OutboxStore.h"
#include "EventUpload/Transport/UsageWire.h"
#include "EventUpload/UploadOutcome.h"
#include "Sequence.h"
#include "UploadFixture.h"
#include "support/ClosedPort.h"
#include "support/LoopbackServer.h"
#include "support/Platform.h"
#include "support/Sanitizer.h"
#include "support/TempDir.h"

namespace {

using comm_methodlib::Consent;
using comm_methodlib::COutboxStore;
using comm_methodlib::CUsageConsent;
using comm_methodlib::OutboxLimits;
using comm_methodlib::OutboxRow;
using comm_methodlib::OutboxStats;
using testing_support::LoopbackServer;
using testing_support::MonotonicNs;
using testing_support::Reply;

#if CML_TEST_SANITIZED
const long long kSlackMs = 1500;
#else
const long long kSlackMs = 500;
#endif

long long NsOf(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// Marks this test process's events (see Sequence).
std::string RunTag() { return std::to_string(testing_support::ProcessId()); }

// A child running ControlsChild's steps, its stdout to a file of its own.
class Child {
 public:
  Child(const std::string& url, const std::vector<std::string>& steps, const std::map<std::string, std::string>& env) {
    std::vector<std::string> argv{CML_CONTROLS_CHILD, url, RunTag()};
    argv.insert(argv.end(), steps.begin(), steps.end());
    child_.Start(argv, env, out_.path() + "stdout", false);
  }
  // Waits for the child's end; its printed lines.
  std::vector<std::string> Finish() {
    child_.Wait();
    std::vector<std::string> lines;
    std::istringstream in(testing_support::ReadFile(out_.path() + "stdout"));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows child's text-mode output
      lines.push_back(line);
    }
    return lines;
  }
  bool ExitedCleanly() const { return child_.Describe() == "exit 0"; }
  ~Child() { Finish(); }

 private:
  testing_support::TempDir out_;
  testing_support::Child child_;
};

// The value of `name=` in the child's "stats" line, or -1.
long long Stat(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& line : lines) {
    if (line.compare(0, 6, "stats ") != 0) continue;
    const size_t at = line.find(" " + name + "=");
    if (at != std::string::npos) return std::atoll(line.c_str() + at + name.size() + 2);
  }
  return -1;
}

// The "flush" lines: result and elapsed milliseconds.
std::vector<std::pair<int, long long>> Flushes(const std::vector<std::string>& lines) {
  std::vector<std::pair<int, long long>> flushes;
  for (const std::string& line : lines) {
    int done = 0;
    long long ms = 0;
    if (std::sscanf(line.c_str(), "flush %d %lld", &done, &ms) == 2) flushes.emplace_back(done, ms);
  }
  return flushes;
}

Reply Status(int status) {
  Reply reply;
  reply.status = status;
  return reply;
}

Reply Slow(int delayMs) {
  Reply reply;
  reply.delayMs = delayMs;
  return reply;
}

class UploadControlsTest : public ::testing::Test {
 protected:
  std::string DbPath() const { return dir_->path() + "UsageSpool.db"; }
  std::string ConsentPath() const { return dir_->path() + CUsageConsent::kFileName; }
  std::map<std::string, std::string> Env(const std::string& require = "0") const {
    return {{"KORVEX_USAGE_SPOOL", DbPath()}, {"KORVEX_REQUIRE_CONSENT", require}};
  }
  int64_t Rows() {
    COutboxStore store(DbPath(), OutboxLimits());
    OutboxStats stats;
    if (!store.Open(false) || !store.GetStats(&stats)) return 0;
    return stats.rows;
  }
  // Rows kept by an earlier run: direct bodies numbered from `first`.
  void Seed(int first, int count) {
    COutboxStore store(DbPath(), OutboxLimits());
    std::vector<OutboxRow> rows(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      rows[static_cast<size_t>(i)].body =
          "{\"attributes\":{\"run\":\t\"" + RunTag() + "\",\"seq\":\t\"" + std::to_string(first + i) + "\"}}";
    }
    ASSERT_TRUE(store.Append(rows));
  }

  std::unique_ptr<testing_support::TempDir> dir_{new testing_support::TempDir};
};

// Each consent state, with and without KORVEX_REQUIRE_CONSENT: a row an
// earlier run kept (seq 100) and three new events.
TEST_F(UploadControlsTest, EachConsentStateSendsKeepsDropsOrPurgesAsDocumented) {
  struct Case {
    Consent consent;
    const char* require;
    std::vector<int> sent;  // in arrival order
    int64_t rowsLeft;
    long long droppedForConsent;
    int flushed;
  };
  const std::vector<Case> cases = {
      {Consent::Unknown, "0", {100, 1, 2, 3}, 0, 0, 1},
      {Consent::Unknown, "1", {}, 4, 0, 0},
      {Consent::Given, "0", {100, 1, 2, 3}, 0, 0, 1},
      {Consent::Given, "1", {100, 1, 2, 3}, 0, 0, 1},
      {Consent::Revoked, "0", {}, 0, 3, 0},
      {Consent::Revoked, "1", {}, 0, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("consent ") + std::to_string(static_cast<int>(c.consent)) + ", required " + c.require);
    dir_.reset(new testing_support::TempDir);
    Seed(100, 1);
    ASSERT_TRUE(CUsageConsent::WriteFile(ConsentPath(), c.consent));
    LoopbackServer server;
    // A flush that should fail does so at its deadline: a short one.
    const std::string flush = c.flushed ? "flush:10000" : "flush:300";
    Child child(server.Url("/usage"), {"post:3", flush, "stats"}, Env(c.require));
    const std::vector<std::string> lines = child.Finish();
    ASSERT_TRUE(child.ExitedCleanly());
    EXPECT_EQ(c.sent, Sequence(server.Requests("/usage"), RunTag()));
    EXPECT_EQ(c.rowsLeft, Rows());
    EXPECT_EQ(c.droppedForConsent, Stat(lines, "consent"));
    EXPECT_EQ(c.consent == Consent::Revoked ? 1 : 0, Stat(lines, "purged"));
    ASSERT_EQ(1u, Flushes(lines).size());
    EXPECT_EQ(c.flushed, Flushes(lines)[0].first);
  }
}

TEST_F(UploadControlsTest, TheConsentFileIsWrittenWholeWithMode0600AndNeverThroughALink) {
#ifdef _WIN32
  GTEST_SKIP()
      << "mode 0600 and lstat are POSIX's; the Windows access list and reparse-point refusal are in tests/Windows";
#else
  LoopbackServer server;
  const std::string elsewhere = dir_->path() + "elsewhere";
  testing_support::WriteFile(elsewhere, "untouched");
  ASSERT_EQ(0, ::symlink(elsewhere.c_str(), ConsentPath().c_str()));
  // A link at the path counts as Unknown and is replaced by the write.
  Child child(server.Url("/usage"), {"revoke"}, Env());
  child.Finish();
  ASSERT_TRUE(child.ExitedCleanly());
  EXPECT_EQ("untouched", testing_support::ReadFile(elsewhere));
  struct stat st;
  ASSERT_EQ(0, ::lstat(ConsentPath().c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  bool usable = false;
  EXPECT_EQ(Consent::Revoked, CUsageConsent::ReadFile(ConsentPath(), &usable));
  EXPECT_TRUE(usable);
  // Unknown removes the file; a text that is neither choice is Unknown.
  Child unknown(server.Url("/usage"), {"unknown"}, Env());
  unknown.Finish();
  EXPECT_FALSE(testing_support::Exists(ConsentPath()));
  testing_support::WriteFile(ConsentPath(), "yes please");
  EXPECT_EQ(Consent::Unknown, CUsageConsent::ReadFile(ConsentPath(), &usable));
  EXPECT_FALSE(usable);
#endif
}

// One process sends what an earlier run kept to a slow collector; another
// revokes consent: the outbox is empty when the revocation returns, the
// first process sends nothing more after about a second, and each kept row
// is counted in one fate only, over both processes (a row answered while
// the other process purged it is counted by one of the two).
TEST_F(UploadControlsTest, ARevocationInOneProcessEmptiesTheOutboxAnotherIsReplaying) {
  const int kRows = 300;
  Seed(1, kRows);
  LoopbackServer server;
  server.Script("/usage", {Slow(20)});
  Child replaying(server.Url("/usage"), {"sleep:8000", "stats"}, Env());
  ASSERT_TRUE(server.WaitFor(5, "/usage"));
  Child revoking(server.Url("/usage"), {"revoke", "stats"}, Env());
  const std::vector<std::string> revokingLines = revoking.Finish();
  const long long revokedNs = MonotonicNs();
  ASSERT_TRUE(revoking.ExitedCleanly());
  EXPECT_EQ(0, Rows());
  std::this_thread::sleep_for(std::chrono::milliseconds(1000 + 2 * kSlackMs));
  const std::vector<testing_support::SeenRequest> seen = server.Requests("/usage");
  ASSERT_FALSE(seen.empty());
  EXPECT_LT(seen.size(), 300u);
  EXPECT_LT(NsOf(seen.back().at) - revokedNs, (1000 + kSlackMs) * 1000000LL) << seen.size() << " rows sent in all";
  const std::vector<std::string> replayingLines = replaying.Finish();
  EXPECT_TRUE(replaying.ExitedCleanly());
  EXPECT_EQ(0, Rows());
  long long counted = Rows();
  std::string fates;
  for (const auto* lines : {&replayingLines, &revokingLines}) {
    for (const char* fate : {"keptDelivered", "keptRefused", "purged", "expired", "evicted"}) {
      ASSERT_GE(Stat(*lines, fate), 0) << fate;
      counted += Stat(*lines, fate);
      fates += std::string(fate) + "=" + std::to_string(Stat(*lines, fate)) + " ";
    }
    fates += "| ";
  }
  EXPECT_EQ(kRows, counted) << fates << seen.size() << " requests";
}

TEST_F(UploadControlsTest, FlushIsTrueAfterDeliveryAndFalseWithinItsTimeoutDuringAnOutage) {
  LoopbackServer server;
  Child up(server.Url("/usage"), {"post:5", "flush:10000"}, Env());
  const std::vector<std::string> upLines = up.Finish();
  ASSERT_EQ(1u, Flushes(upLines).size());
  EXPECT_EQ(1, Flushes(upLines)[0].first);
  EXPECT_EQ(5u, Sequence(server.Requests("/usage"), RunTag()).size());

  // Down: the first event fails and starts the pause; the flush keeps to
  // its bound each time, also while the pause lasts.
  const testing_support::ClosedPort down;
  Child outage(down.Url("/usage"), {"post:5", "flush:400", "post:1", "flush:400"}, Env());
  const std::vector<std::string> lines = outage.Finish();
  ASSERT_TRUE(outage.ExitedCleanly());
  ASSERT_EQ(2u, Flushes(lines).size());
  for (const auto& flush : Flushes(lines)) {
    EXPECT_EQ(0, flush.first);
    EXPECT_LT(flush.second, 400 + kSlackMs);
  }
  EXPECT_EQ(6, Rows());
}

TEST_F(UploadControlsTest, PauseThenResumeSendsEverythingOnceInOrder) {
  LoopbackServer server;
  Child child(server.Url("/usage"), {"pause", "post:10", "flush:300", "resume", "post:2", "flush:10000", "stats"},
              Env());
  const std::vector<std::string> lines = child.Finish();
  ASSERT_TRUE(child.ExitedCleanly());
  long long resumedNs = 0;
  for (const std::string& line : lines) {
    if (line.compare(0, 7, "resume ") == 0) resumedNs = std::atoll(line.c_str() + 7);
  }
  ASSERT_NE(0, resumedNs);
  const std::vector<testing_support::SeenRequest> seen = server.Requests("/usage");
  for (const auto& request : seen) EXPECT_GE(NsOf(request.at), resumedNs) << "sent while paused";
  std::vector<int> expected;
  for (int i = 1; i <= 12; ++i) expected.push_back(i);
  EXPECT_EQ(expected, Sequence(seen, RunTag()));
  ASSERT_EQ(2u, Flushes(lines).size());
  EXPECT_EQ(0, Flushes(lines)[0].first);
  EXPECT_EQ(1, Flushes(lines)[1].first);
  EXPECT_EQ(0, Rows());
}

// Two delivered, one refused, two kept during an outage, two dropped after
// consent was revoked (the two kept are purged then).
// An event held during a pause reaches the file within the held window
// without another event to write it, and at a normal exit at once; a crash
// within the window loses it (the window the docs state).
TEST_F(UploadControlsTest, AHeldEventReachesTheFileWithinTheWindowOrAtExit) {
  const std::string waited = "sleep:" + std::to_string(comm_methodlib::CUsageDelivery::kHeldWindowMs + kSlackMs);
  struct Case {
    std::vector<std::string> steps;
    int64_t rows;
  };
  const std::vector<Case> cases = {
      {{"pause", "post:1", waited, "die"}, 1},
      {{"pause", "post:1", "die"}, 0},
      {{"pause", "post:1"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps.back());
    dir_.reset(new testing_support::TempDir);
    LoopbackServer server;
    Child child(server.Url("/usage"), c.steps, Env());
    child.Finish();
    EXPECT_EQ(c.rows, Rows());
    EXPECT_EQ(0u, server.Count("/usage"));
  }
}

TEST_F(UploadControlsTest, CountersAddUpAfterAMixedRun) {
  LoopbackServer server;
  server.Script("/usage", {Status(200), Status(200), Status(400), Status(503)});
  // The second flush waits out the first kept event's retries.
  Child child(server.Url("/usage"), {"post:3", "flush:10000", "post:2", "flush:3000", "revoke", "post:2", "stats"},
              Env());
  const std::vector<std::string> lines = child.Finish();
  ASSERT_TRUE(child.ExitedCleanly());
  EXPECT_EQ(7, Stat(lines, "accepted"));
  EXPECT_EQ(2, Stat(lines, "delivered"));
  EXPECT_EQ(1, Stat(lines, "refused"));
  EXPECT_EQ(2, Stat(lines, "kept"));
  EXPECT_EQ(2, Stat(lines, "dropped"));
  EXPECT_EQ(2, Stat(lines, "consent"));
  EXPECT_EQ(2, Stat(lines, "purged"));
  EXPECT_EQ(Stat(lines, "accepted"),
            Stat(lines, "delivered") + Stat(lines, "refused") + Stat(lines, "kept") + Stat(lines, "dropped"));
  EXPECT_EQ(static_cast<long long>(server.Count("/usage")), Stat(lines, "attempts"));
  EXPECT_EQ(0, Stat(lines, "rows"));
}

// Each fate an event can have, in a client process of its own: the lines
// its log holds (each fate once, and no "kept" for an event not kept) and
// the counters deliveryStats() gives before the process ends. The exit's
// fates are seen in the log and the file, which outlive the process.
TEST_F(UploadControlsTest, EachFateHasItsLinesAndCountersOnce) {
  LoopbackServer server;
  server.Script("/delivered", {Status(200)});
  server.Script("/refused", {Status(400)});
  server.Script("/slow", {Slow(3000)});
  const testing_support::ClosedPort down;
  const std::string big = "post:1:" + std::to_string(OutboxLimits().maxBytes + 1);
  const char kKept[] = "usage event kept in the outbox for a later attempt";
  struct Fate {
    const char* name;
    std::string url;
    bool outbox;
    bool locked;                     // BEGIN EXCLUSIVE held by another connection meanwhile
    std::vector<std::string> steps;  // between the logging's set-up and "stats"
    std::map<std::string, long long> stats;
    std::map<std::string, size_t> lines;  // text: how many records hold it
    int64_t rows;                         // in the outbox once the process ended
    // Events whose failed send ("bRet = 0") or drop at exit is logged,
    // each once; -1 where the lines above say it all.
    int failedOrDropped = -1;
  };
  const std::vector<Fate> fates = {
      {"delivered",
       server.Url("/delivered"),
       true,
       false,
       {"post:1", "flush:10000"},
       {{"delivered", 1}, {"kept", 0}, {"dropped", 0}},
       {{"bRet = 1", 1}, {"bRet = 0", 0}, {kKept, 0}},
       0},
      {"refused",
       server.Url("/refused"),
       true,
       false,
       {"post:1", "flush:10000"},
       {{"refused", 1}, {"kept", 0}, {"dropped", 0}},
       {{"bRet = 0", 1}, {kKept, 0}},
       0},
      {"kept",
       down.Url("/usage"),
       true,
       false,
       {"post:1", "flush:5000"},
       {{"kept", 1}, {"dropped", 0}},
       {{"bRet = 1", 0}, {kKept, 1}},
       1},
      {"dropped: no outbox, collector down",
       down.Url("/usage"),
       false,
       false,
       {"post:1", "flush:5000"},
       {{"kept", 0}, {"unsent", 1}, {"dropped", 1}},
       {{"bRet = 0", 1}, {kKept, 0}},
       0},
      {"dropped: too large for the outbox",
       down.Url("/usage"),
       true,
       false,
       {big, "flush:5000"},
       {{"kept", 0}, {"outboxFull", 1}, {"dropped", 1}},
       {{kKept, 0}, {"usage events larger than the outbox's byte bound: 1", 1}},
       0},
      {"dropped: consent revoked",
       server.Url("/delivered"),
       true,
       false,
       {"revoke", "post:1", "flush:5000"},
       {{"kept", 0}, {"consent", 1}, {"dropped", 1}, {"attempts", 0}},
       {{kKept, 0}, {"bRet", 0}, {"usage upload consent revoked: events are dropped", 1}},
       0},
      {"dropped: outbox locked",
       down.Url("/usage"),
       true,
       true,
       {"post:1", "flush:5000"},
       {{"kept", 0}, {"unsent", 1}, {"dropped", 1}},
       {{kKept, 0}, {"usage events not kept: the outbox cannot be written: 1", 1}},
       0},
      {"cut off at exit, outbox on",
       server.Url("/slow"),
       true,
       false,
       {"post:5"},
       {{"accepted", 5}},
       {{kKept, 0}, {"5 usage events kept in the outbox at exit", 1}, {"dropped", 0}},
       5},
      {"cut off at exit, no outbox",
       server.Url("/slow"),
       false,
       false,
       {"post:5"},
       {{"accepted", 5}},
       {{kKept, 0}, {"kept", 0}, {"bRet = 1", 0}},
       0,
       5},
  };
  for (const Fate& fate : fates) {
    SCOPED_TRACE(fate.name);
    dir_.reset(new testing_support::TempDir);
    const std::string log = dir_->path() + "fate.log";
    testing_support::WriteFile(dir_->path() + "log.properties", testing_support::FileProperties(log, "%p %m%n"));
    std::map<std::string, std::string> env = Env();
    env["KORVEX_SHUTDOWN_TIMEOUT_MS"] = "500";
    if (!fate.outbox) env["KORVEX_USAGE_SPOOL"] = "off";
    sqlite3* holder = nullptr;
    if (fate.locked) {
      {
        COutboxStore store(DbPath(), OutboxLimits());
        ASSERT_TRUE(store.Open());
      }
      ASSERT_EQ(SQLITE_OK, sqlite3_open(DbPath().c_str(), &holder));
      ASSERT_EQ(SQLITE_OK, sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
    }
    std::vector<std::string> steps{"log:" + dir_->path() + "log.properties"};
    steps.insert(steps.end(), fate.steps.begin(), fate.steps.end());
    steps.push_back("stats");
    Child child(fate.url, steps, env);
    const std::vector<std::string> lines = child.Finish();
    if (holder != nullptr) {
      sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(holder);
    }
    EXPECT_TRUE(child.ExitedCleanly());
    const std::string text = testing_support::ReadFile(log);
    for (const auto& stat : fate.stats) EXPECT_EQ(stat.second, Stat(lines, stat.first)) << stat.first;
    if (fate.stats.count("accepted") == 0) {
      EXPECT_EQ(1, Stat(lines, "accepted"));
    }
    for (const auto& line : fate.lines) {
      size_t seen = 0;
      for (size_t at = text.find(line.first); at != std::string::npos; at = text.find(line.first, at + 1)) ++seen;
      EXPECT_EQ(line.second, seen) << line.first << "\n" << text;
    }
    EXPECT_EQ(fate.rows, Rows());
    if (fate.failedOrDropped >= 0) {
      int seen = 0;
      for (size_t at = text.find("bRet = 0"); at != std::string::npos; at = text.find("bRet = 0", at + 1)) ++seen;
      const char kDropped[] = "usage events not sent (queue full or stopping): ";
      // The last drop line's "(N in all)".
      const size_t last = text.rfind(kDropped);
      if (last != std::string::npos) {
        const size_t all = text.find(" in all)", last);
        const size_t open = all == std::string::npos ? all : text.rfind('(', all);
        if (open != std::string::npos) seen += std::atoi(text.c_str() + open + 1);
      }
      EXPECT_EQ(fate.failedOrDropped, seen) << text;
    }
  }
}

// The value of each "threads N" line, in order.
std::vector<int> ThreadCounts(const std::vector<std::string>& lines) {
  std::vector<int> counts;
  for (const std::string& line : lines) {
    int n = 0;
    if (std::sscanf(line.c_str(), "threads %d", &n) == 1) counts.push_back(n);
  }
  return counts;
}

// The library's threads after Instance() and after init (each looked at for
// a while, so that one started late is seen), and after the first event is
// delivered: the pool's five (its dispatcher and four surplus
// threads), and the upload thread with the first upload, or with Instance()
// when an earlier run left an outbox file to replay.
TEST_F(UploadControlsTest, InstanceStartsThePoolAndTheFirstUploadOrReplayTheUploadThread) {
  struct Case {
    const char* name;
    const char* spool;  // "": the component directory's once init published it; null: DbPath()
    bool earlierRows;
    std::vector<int> threads;
  };
  const std::vector<Case> cases = {
      {"outbox off", "off", false, {5, 5, 6}},
      {"the component's outbox, no file yet", "", false, {5, 5, 6}},
      {"an earlier run's outbox", nullptr, true, {6, 6, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.reset(new testing_support::TempDir);
    if (c.earlierRows) Seed(100, 1);
    const std::string app = dir_->path() + "Korvex/Client/";
    testing_support::MakeDirs(app);
    LoopbackServer server;
    std::map<std::string, std::string> env = Env();
    env["KORVEX_USAGE_SPOOL"] = c.spool != nullptr ? c.spool : DbPath();
    env["KORVEX_LOG_BACKGROUND"] = "0";  // the logger's writer thread is not the library's
    Child child(server.Url("/usage"),
                {"threads:500", "init:" + app, "threads:500", "post:1", "flush:10000", "threads:0"}, env);
    const std::vector<std::string> lines = child.Finish();
    ASSERT_TRUE(child.ExitedCleanly());
    EXPECT_EQ(c.threads, ThreadCounts(lines));
    ASSERT_LE(2u, lines.size());
    EXPECT_EQ("init 1", lines[1]);
    ASSERT_EQ(1u, Flushes(lines).size());
    EXPECT_EQ(1, Flushes(lines)[0].first);
  }
}

// Compression on the wire, through the task as the upload thread runs it.
// The loopback server decompresses a gzip body before recording it (and
// would refuse one that is not valid gzip): a recorded body is the JSON
// the collector reads.
class GzipTest : public testing_support::UploadFixture {
 protected:
  void SetUp() override {
    UploadFixture::SetUp();
    SetSetting("KORVEX_USAGE_SPOOL", "off");
    SetSetting("KORVEX_USAGE_GZIP", "1");
    comm_methodlib::CUsageDelivery::Instance().ResetForTest();
  }
  void TearDown() override {
    testing_support::UnsetEnv("KORVEX_USAGE_SPOOL");
    testing_support::UnsetEnv("KORVEX_USAGE_GZIP");
    UploadFixture::TearDown();
  }
  void Post(size_t valueBytes) {
    comm_methodlib::CEventUploadTask task(Base::libcurlUtil::REGION_UNKNOWN, comm_methodlib::KEY_USER_LOGIN,
                                          {{"big", std::string(valueBytes, 'x')}});
    task.Exec();
  }
  // The JSON text of each outcome line, as logged (data source id masked).
  std::vector<std::string> LoggedBodies() {
    std::vector<std::string> bodies;
    for (const testing_support::LogRecord& record : log_.matching(comm_methodlib::kUploadOutcomeHead)) {
      const std::string& line = record.message;
      const size_t from =
          line.find(comm_methodlib::kUploadOutcomeHead) + sizeof(comm_methodlib::kUploadOutcomeHead) - 1;
      bodies.push_back(line.substr(from, line.rfind(comm_methodlib::kUploadOutcomeResult) - from));
    }
    return bodies;
  }
  std::string Masked(std::string body) const {
    const size_t at = body.find(dataSourceId_);
    if (at != std::string::npos) body.replace(at, dataSourceId_.size(), std::string(dataSourceId_.size(), '*'));
    return body;
  }
};

TEST_F(GzipTest, BodiesOverOneKibibyteGoCompressedAndDecompressToTheLoggedJson) {
  Post(2000);
  Post(10);  // small: plain
  ASSERT_TRUE(WaitForLog(comm_methodlib::kUploadOutcomeHead, 2));
  const std::vector<testing_support::SeenRequest> seen = server_.Requests("/usage");
  ASSERT_EQ(2u, seen.size());
  const std::vector<std::string> logged = LoggedBodies();
  ASSERT_EQ(2u, logged.size());
  EXPECT_EQ("gzip", seen[0].Header("content-encoding"));
  EXPECT_EQ(logged[0], Masked(seen[0].body));
  EXPECT_EQ("", seen[1].Header("content-encoding"));
  EXPECT_EQ(logged[1], Masked(seen[1].body));
}

TEST_F(GzipTest, TheSettingGivesTheLevel) {
  const struct {
    const char* value;
    int level;
  } cases[] = {
      {"1", comm_methodlib::CUsageWire::kDefaultGzipLevel},
      {"2", 2},
      {"9", 9},
      {"0", 0},
      {"", 0},
      {"10", 0},
      {" 1", 0},
      {"on", 0},
  };
  for (const auto& c : cases) {
    SetSetting("KORVEX_USAGE_GZIP", c.value);
    EXPECT_EQ(c.level, comm_methodlib::CUsageWire::GzipLevel()) << '"' << c.value << '"';
  }
}

TEST_F(GzipTest, ABodyAtAnotherLevelDecompressesToTheLoggedJson) {
  SetSetting("KORVEX_USAGE_GZIP", "9");
  Post(2000);
  ASSERT_TRUE(WaitForLog(comm_methodlib::kUploadOutcomeHead, 1));
  const std::vector<testing_support::SeenRequest> seen = server_.Requests("/usage");
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("gzip", seen[0].Header("content-encoding"));
  EXPECT_EQ(LoggedBodies().at(0), Masked(seen[0].body));
}

TEST_F(GzipTest, A415SendsTheBodyAgainPlainAndTurnsCompressionOff) {
  server_.Script("/usage", {Status(415), Status(200)});
  Post(2000);
  Post(3000);
  ASSERT_TRUE(WaitForLog(comm_methodlib::kUploadOutcomeHead, 2));
  const std::vector<testing_support::SeenRequest> seen = server_.Requests("/usage");
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ("gzip", seen[0].Header("content-encoding"));
  EXPECT_EQ(seen[0].body, seen[1].body);
  EXPECT_EQ("", seen[1].Header("content-encoding"));
  EXPECT_EQ("", seen[2].Header("content-encoding"));
  EXPECT_EQ(2u, log_.matching("bRet = 1").size());
}

// A 400 to a compressed body is tried once plain: when the plain copy is
// refused too the body was at fault and compression stays; when it is
// taken, compression is off for the process.
TEST_F(GzipTest, A400IsTriedPlainOnceAndTurnsCompressionOffWhenThatIsTaken) {
  server_.Handle("/usage", [](const testing_support::SeenRequest& r) {
    return Status(r.Header("content-encoding") == "gzip" || r.body.find("\"bad\"") != std::string::npos ? 400 : 200);
  });
  const auto post = [](const char* name) {
    comm_methodlib::CEventUploadTask task(Base::libcurlUtil::REGION_UNKNOWN, comm_methodlib::KEY_USER_LOGIN,
                                          {{name, std::string(2000, 'x')}});
    task.Exec();
  };
  post("bad");   // gzip 400, plain 400: refused
  post("good");  // gzip 400, plain 200: compression off
  post("next");  // plain
  const std::vector<testing_support::SeenRequest> seen = server_.Requests("/usage");
  std::vector<std::string> encodings;
  for (const auto& r : seen) encodings.push_back(r.Header("content-encoding"));
  EXPECT_EQ((std::vector<std::string>{"gzip", "", "gzip", "", ""}), encodings);
  EXPECT_EQ(2u, log_.matching("bRet = 1").size());
  EXPECT_EQ(1u, log_.matching("refused a gzip body (HTTP 400)").size()) << log_.text();
}

}  // namespace
