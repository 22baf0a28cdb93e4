// Outages, refusals and restarts as the collector sees them: events run on
// the test thread through the delivery layer into a real SQLite outbox and a
// real loopback server; every event carries a sequence attribute.
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Common/ComponentDirectory.h"
#include "EventUpload/Delivery/OutboxReplayTask.h"
#include "EventUpload/Delivery/UsageConsent.h"
#include "EventUpload/Delivery/UsageDelivery.h"
#include "EventUpload/EventUploadTask.h"
#include "EventUpload/Outbox/OutboxStore.h"
#include "EventUpload/Transport/TokenCache.h"
#include "Runtime/Settings.h"
#include "Sequence.h"
#include "TestCa.h"
#include "ThreadPool/ThreadPoolStealModel.h"
#include "UploadFixture.h"
#include "support/ClosedPort.h"
#include "support/LogCapture.h"
#include "support/Platform.h"
#include "support/TempDir.h"

namespace {

using comm_methodlib::CEventUploadTask;
using comm_methodlib::Consent;
using comm_methodlib::COutboxStore;
using comm_methodlib::CUsageConsent;
using comm_methodlib::CUsageDelivery;
using comm_methodlib::OutboxLimits;
using comm_methodlib::OutboxStats;
using testing_support::LoopbackServer;
using testing_support::Reply;
using testing_support::SeenRequest;
using Region = Base::libcurlUtil::enumRegionType;

void Post(Region region, int seq) {
  CEventUploadTask task(region, comm_methodlib::KEY_USER_LOGIN, {{"seq", std::to_string(seq)}});
  task.Exec();
}

void Replay() { comm_methodlib::COutboxReplayTask().Exec(); }

std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

class OutboxScenarioTest : public testing_support::UploadFixture {
 protected:
  void SetUp() override {
    UploadFixture::SetUp();
    comm_methodlib::CTokenCache::Instance().Clear();
    SetSetting("KORVEX_USAGE_SPOOL", DbPath());
    CUsageDelivery::Instance().ResetForTest();
  }
  void TearDown() override {
    testing_support::UnsetEnv("KORVEX_USAGE_SPOOL");
    testing_support::UnsetEnv("KORVEX_USAGE_SPOOL_MAX_EVENTS");
    UploadFixture::TearDown();
  }
  std::string DbPath() const { return dir_.path() + "UsageSpool.db"; }
  int64_t Rows() { return Rows(DbPath()); }
  static int64_t Rows(const std::string& path) {
    COutboxStore store(path, OutboxLimits());
    OutboxStats stats;
    if (!store.Open(false) || !store.GetStats(&stats)) return 0;
    return stats.rows;
  }
  // The kept bodies, oldest first, read without claiming them.
  std::vector<std::string> KeptBodies() {
    std::vector<std::string> bodies;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(DbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, "SELECT body FROM events ORDER BY id", -1, &stmt, nullptr);
      while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
        bodies.emplace_back(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                            static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
      }
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return bodies;
  }
  // As a process ends: what is staged goes to the file.
  void Exit() { CUsageDelivery::Instance().FlushAtStop(); }
  // As a new process would start after this one ended: fresh delivery
  // state, same file.
  void Restart() {
    Exit();
    CUsageDelivery::Instance().ResetForTest();
  }

  testing_support::TempDir dir_;
};

TEST_F(OutboxScenarioTest, EventsOfAnOutageArriveOnceOldestFirstWithTheirFirstBodiesAfterARestart) {
  const testing_support::ClosedPort down;
  SetSetting("KORVEX_USAGE_URL", down.Url("/usage"));
  for (int i = 1; i <= 20; ++i) Post(Region::REGION_UNKNOWN, i);
  // The first was tried and failed; the rest came during the pause and are
  // held without a line each.
  EXPECT_EQ(1u, log_.matching("usage event kept in the outbox").size());
  EXPECT_EQ(1u, log_.matching("bRet = 0").size());
  Exit();
  const std::vector<std::string> kept = KeptBodies();
  ASSERT_EQ(20u, kept.size());

  SetSetting("KORVEX_USAGE_URL", server_.Url("/usage"));
  Restart();
  Replay();
  const std::vector<SeenRequest> seen = server_.Requests("/usage");
  EXPECT_EQ(Range(1, 20), Sequence(seen));
  for (size_t i = 0; i < seen.size() && i < kept.size(); ++i) EXPECT_EQ(kept[i], seen[i].body);
  EXPECT_EQ(0, Rows());
}

TEST_F(OutboxScenarioTest, RepliesDecideWhetherAnEventIsKept) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;  // the last repeats
    int64_t rowsAfterFirst;
    std::vector<int> arrivedAfterSecond;  // seq of requests answered 2xx or not, in order
  };
  const std::vector<Case> cases = {
      {"404 is not kept", {Reply{404, "{}", {}, false, 0}}, 0, {1, 2}},
      {"503 then 200: kept, then sent before the next",
       {Reply{503, "{}", {}, false, 0}, Reply{503, "{}", {}, false, 0}, Reply{503, "{}", {}, false, 0},
        Reply{200, "{}", {}, false, 0}},
       1,
       {1, 1, 1, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    SetSetting("KORVEX_USAGE_SPOOL", dir.path() + "UsageSpool.db");
    Restart();
    LoopbackServer server;
    server.Script("/usage", c.replies);
    SetSetting("KORVEX_USAGE_URL", server.Url("/usage"));
    Post(Region::REGION_UNKNOWN, 1);
    EXPECT_EQ(c.rowsAfterFirst, Rows(dir.path() + "UsageSpool.db"));
    Restart();  // past the outage's pause
    Post(Region::REGION_UNKNOWN, 2);
    EXPECT_EQ(c.arrivedAfterSecond, Sequence(server.Requests("/usage")));
    EXPECT_EQ(0, Rows(dir.path() + "UsageSpool.db"));
  }
}

TEST_F(OutboxScenarioTest, RetryAfterOnEveryReplyKeepsTheCollectorFromBeingStampeded) {
  server_.Script("/usage", {Reply{503, "{}", {{"Retry-After", "2"}}, false, 0}});
  for (int i = 1; i <= 200; ++i) Post(Region::REGION_UNKNOWN, i);
  EXPECT_LE(server_.Count("/usage"), 3u) << "a handful of requests, not 600";
  Exit();
  EXPECT_EQ(200, Rows());
}

TEST_F(OutboxScenarioTest, AFullOutboxKeepsTheNewestEventsAndSaysSo) {
  SetSetting("KORVEX_USAGE_SPOOL_MAX_EVENTS", "100");
  Restart();
  const testing_support::ClosedPort down;
  SetSetting("KORVEX_USAGE_URL", down.Url("/usage"));
  for (int i = 1; i <= 300; ++i) Post(Region::REGION_UNKNOWN, i);
  Exit();
  EXPECT_EQ(100, Rows());
  EXPECT_FALSE(log_.matching("usage outbox full: ").empty());

  SetSetting("KORVEX_USAGE_URL", server_.Url("/usage"));
  Restart();
  Replay();
  EXPECT_EQ(Range(201, 300), Sequence(server_.Requests("/usage")));
}

TEST_F(OutboxScenarioTest, CloudRowsAreSentWithATokenFetchedWhenTheyAreReplayed) {
  server_.Script("/token", {Reply{503, "{}", {}, false, 0}});
  for (int i = 1; i <= 3; ++i) Post(Region::REGION_CLOUD, i);
  // The failed token request (the base library's three tries) pauses: the
  // other two events are kept without asking again.
  EXPECT_EQ(1u, log_.matching("getAccessToken failed").size());
  EXPECT_EQ(3u, server_.Count("/token"));
  Exit();
  EXPECT_EQ(3, Rows());
  EXPECT_EQ(0u, server_.Count("/cloud"));

  server_.Script("/token", {Reply{200, TokenReply("tok-late", NowSeconds() + 3600), {}, false, 0}});
  Restart();
  Replay();
  const std::vector<SeenRequest> seen = server_.Requests("/cloud");
  EXPECT_EQ(Range(1, 3), Sequence(seen));
  for (const SeenRequest& r : seen) EXPECT_EQ("Bearer tok-late", r.Header("authorization"));
  EXPECT_EQ(0, Rows());
}

TEST_F(OutboxScenarioTest, ARefusedEventIsKeptWithoutTouchingTheDiskAndWrittenBeforeTheNext) {
  const testing_support::ClosedPort down;
  SetSetting("KORVEX_USAGE_URL", down.Url("/usage"));
  {
    for (const char* seq : {"1", "2"}) {
      CEventUploadTask refused(Region::REGION_UNKNOWN, comm_methodlib::KEY_USER_LOGIN, {{"seq", seq}});
      refused.Discard();
    }
  }
  EXPECT_FALSE(testing_support::Exists(DbPath())) << "Discard never waits on disk";
  Post(Region::REGION_UNKNOWN, 3);
  SetSetting("KORVEX_USAGE_URL", server_.Url("/usage"));
  Restart();
  Replay();
  EXPECT_EQ(Range(1, 3), Sequence(server_.Requests("/usage")));
}

TEST_F(OutboxScenarioTest, AHealthyCollectorWithAnEmptyOutboxNeverMakesTheFile) {
  for (int i = 1; i <= 5; ++i) Post(Region::REGION_UNKNOWN, i);
  EXPECT_EQ(Range(1, 5), Sequence(server_.Requests("/usage")));
  EXPECT_FALSE(testing_support::Exists(DbPath()));
}

// Without a setting the outbox is the component directory's, which the
// user-data service may publish after the first events.
TEST_F(OutboxScenarioTest, WithoutTheSettingTheOutboxOpensOnceTheComponentDirectoryIsPublished) {
  testing_support::UnsetEnv("KORVEX_USAGE_SPOOL");
  comm_methodlib::runtime::Settings::Reload();
  Restart();
  const testing_support::ClosedPort down;
  SetSetting("KORVEX_USAGE_URL", down.Url("/usage"));
  Post(Region::REGION_UNKNOWN, 1);
  EXPECT_FALSE(testing_support::Exists(DbPath())) << "nothing published: no outbox";
  comm_methodlib::CComponentDirectory::Publish(dir_.path());
  Post(Region::REGION_UNKNOWN, 2);  // during the pause: held
  Exit();
  EXPECT_EQ(1, Rows());
  SetSetting("KORVEX_USAGE_SPOOL", "off");
  Restart();
  Post(Region::REGION_UNKNOWN, 3);
  EXPECT_EQ(1, Rows()) << "\"off\" wins over the directory";
}

// Two processes replay one file at once: each row is sent by one of them.
TEST_F(OutboxScenarioTest, TwoProcessesReplayingOneOutboxSendEveryEventExactlyOnce) {
  {
    COutboxStore store(DbPath(), OutboxLimits());
    ASSERT_TRUE(store.Open());
    std::vector<comm_methodlib::OutboxRow> rows;
    for (int i = 1; i <= 200; ++i) {
      comm_methodlib::OutboxRow row;
      row.body = "{\"attributes\":{\"seq\":\"" + std::to_string(i) + "\"}}";
      rows.push_back(row);
    }
    ASSERT_TRUE(store.Append(rows));
  }
  if (!testing_support::kHasFork) GTEST_SKIP() << "the two replaying processes are forked copies of this one";
  testing_support::Child children[2];
  for (testing_support::Child& child : children) {
    ASSERT_TRUE(child.Fork([this] {
      // Log records written at once: the child starts no logger thread,
      // which gcc's ThreadSanitizer cannot run after a fork.
      testing_support::SetEnv("KORVEX_LOG_BACKGROUND", "0");
      comm_methodlib::runtime::Settings::Reload();
      Replay();  // a fresh delivery object and connection of this child's own
      return 0;
    }));
  }
  for (testing_support::Child& child : children) {
    child.Wait();
    EXPECT_EQ(child.Describe(), "exit 0");
  }
  std::vector<int> seqs = Sequence(server_.Requests("/usage"));
  std::multiset<int> counted(seqs.begin(), seqs.end());
  EXPECT_EQ(200u, counted.size());
  for (int i = 1; i <= 200; ++i) EXPECT_EQ(1u, counted.count(i)) << i;
  EXPECT_EQ(0, Rows());
}

// While the pool stops, what is kept waits in memory for the exit's one
// write, within the outbox's bounds: a body past them is refused and
// counted, the others stay.
TEST_F(OutboxScenarioTest, BodiesStagedWhileStoppingStillCountAgainstTheBound) {
  comm_methodlib::CThreadPoolStealModel& pool = Base::CSingleton<comm_methodlib::CThreadPoolStealModel>::Instance();
  pool.Start();
  pool.Stop();
  ASSERT_TRUE(comm_methodlib::CThreadPoolStealModel::IsStopping());
  testing_support::LogCapture capture;
  CUsageDelivery& delivery = CUsageDelivery::Instance();
  const std::string big(static_cast<size_t>(OutboxLimits().maxBytes / 2 + 1), 'a');  // two pass the bound
  using Keep = CUsageDelivery::KeepResult;
  ASSERT_EQ(Keep::kStaged, delivery.Keep(comm_methodlib::OutboxTarget::kDirect, big));
  EXPECT_EQ(comm_methodlib::EventOutcome::kKept, delivery.Hold(comm_methodlib::OutboxTarget::kDirect, "{}"));
  EXPECT_EQ(Keep::kRefused, delivery.Keep(comm_methodlib::OutboxTarget::kDirect, big + "b"));
  EXPECT_FALSE(testing_support::Exists(DbPath())) << "nothing written before the exit's write";
  delivery.FlushAtStop();
  EXPECT_EQ((std::vector<std::string>{big, "{}"}), KeptBodies());
  EXPECT_EQ(1u, capture.matching("usage outbox full, newest events: 1 dropped since the last line (1 in all)").size())
      << capture.text();
}

// What each reply means, through each transport: how many requests the
// event cost, whether it was kept, its one outcome line, and whether the
// collector is then left alone for a pause.
TEST_F(OutboxScenarioTest, EachTransportsRepliesDecideRequestsKeepingAndThePause) {
  SetSetting("KORVEX_USAGE_TIMEOUT_MS", "300");
  struct Case {
    const char* name;
    std::vector<Reply> replies;  // the last repeats; empty: nothing listens
    size_t requests;             // to the collector
    int64_t kept;
    int bRet;
    bool paused;
  };
  const std::map<std::string, std::string> retryAfter{{"Retry-After", "1"}};
  const std::vector<Case> cases = {
      {"200", {Reply{200, "{}", {}, false, 0}}, 1, 0, 1, false},
      {"204", {Reply{204, "", {}, false, 0}}, 1, 0, 1, false},
      {"400", {Reply{400, "{}", {}, false, 0}}, 1, 0, 0, false},
      {"404", {Reply{404, "{}", {}, false, 0}}, 1, 0, 0, false},
      {"408", {Reply{408, "{}", {}, false, 0}}, 3, 1, 0, true},
      {"429", {Reply{429, "{}", {}, false, 0}}, 3, 1, 0, true},
      {"429 with Retry-After", {Reply{429, "{}", retryAfter, false, 0}}, 3, 1, 0, true},
      {"500", {Reply{500, "{}", {}, false, 0}}, 3, 1, 0, true},
      {"503 then 200", {Reply{503, "{}", {}, false, 0}, Reply{200, "{}", {}, false, 0}}, 2, 0, 1, false},
      {"timeout", {Reply{200, "{}", {}, true, 0}}, 3, 1, 0, true},
      {"no connection", {}, 0, 1, 0, true},
  };
  for (const Region region : {Region::REGION_UNKNOWN, Region::REGION_CLOUD}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (region == Region::REGION_CLOUD ? ", cloud" : ", direct"));
      testing_support::TempDir dir;
      SetSetting("KORVEX_USAGE_SPOOL", dir.path() + "UsageSpool.db");
      Restart();
      comm_methodlib::CTokenCache::Instance().Clear();
      const char* path = region == Region::REGION_CLOUD ? "/cloud" : "/usage";
      const testing_support::ClosedPort down;
      LoopbackServer collector;
      collector.Script(path, c.replies);
      SetSetting(region == Region::REGION_CLOUD ? "KORVEX_CLOUD_UPLOAD_URL" : "KORVEX_USAGE_URL",
                 c.replies.empty() ? down.Url(path) : collector.Url(path));
      log_.clear();
      Post(region, 1);
      // A cloud event's token request is one of the three an outage may cost.
      const size_t requests = region == Region::REGION_CLOUD && c.requests == 3 ? 2 : c.requests;
      EXPECT_EQ(requests, collector.Count(path));
      EXPECT_EQ(c.paused, !CUsageDelivery::Instance().MayContactNow());
      const std::vector<testing_support::LogRecord> lines = log_.matching("libcurlUploadSystemData strData = ");
      ASSERT_EQ(1u, lines.size()) << log_.text();
      EXPECT_NE(std::string::npos, lines[0].message.find(", bRet = " + std::to_string(c.bRet)));
      EXPECT_EQ(static_cast<size_t>(c.kept), log_.matching("usage event kept in the outbox").size());
      Exit();
      EXPECT_EQ(c.kept, Rows(dir.path() + "UsageSpool.db"));
    }
  }
  SetSetting("KORVEX_CLOUD_UPLOAD_URL", server_.Url("/cloud"));
}

// However many events wait, an outage costs one client three requests
// before it pauses; the events are all kept, and only the one that was
// tried logs lines.
TEST_F(OutboxScenarioTest, AnOutageCostsThreeRequestsHoweverManyEventsWait) {
  server_.Script("/usage", {Reply{503, "{}", {}, false, 0}});
  for (int i = 1; i <= 50; ++i) Post(Region::REGION_UNKNOWN, i);
  EXPECT_EQ(3u, server_.Count("/usage"));
  EXPECT_EQ(1u, log_.matching("bRet = 0").size());
  EXPECT_EQ(1u, log_.matching("usage event kept in the outbox").size());
  Exit();
  EXPECT_EQ(50, Rows());
}

// An outage ends with a delivered probe, and what was kept goes out at once,
// oldest first, before the next event; a kept event the collector then
// refuses is dropped with an ERROR line, the others still arrive, and each
// delivery from the outbox logs its own outcome line, masked.
TEST_F(OutboxScenarioTest, TheProbeThatEndsAnOutageSendsWhatWasKept) {
  server_.Script("/usage", {Reply{503, "{}", {{"Retry-After", "1"}}, false, 0}});
  Post(Region::REGION_UNKNOWN, 1);
  Post(Region::REGION_UNKNOWN, 2);
  ASSERT_FALSE(CUsageDelivery::Instance().MayContactNow());
  const size_t outage = server_.Count("/usage");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  server_.Handle("/usage", [](const SeenRequest& r) {
    Reply reply;
    if (r.body.find("\"seq\":\t\"2\"") != std::string::npos) reply.status = 400;
    return reply;
  });
  log_.clear();
  Post(Region::REGION_UNKNOWN, 3);
  const std::vector<SeenRequest> seen = server_.Requests("/usage");
  EXPECT_EQ((std::vector<int>{1, 2, 3}),
            Sequence(std::vector<SeenRequest>(seen.begin() + static_cast<long>(outage), seen.end())));
  EXPECT_EQ(0, Rows());
  EXPECT_EQ(1u, log_.matching("a kept usage event was refused (HTTP 400) and is dropped").size()) << log_.text();
  const std::vector<testing_support::LogRecord> lines = log_.matching("libcurlUploadSystemData strData = ");
  ASSERT_EQ(3u, lines.size()) << log_.text();
  EXPECT_EQ(2u, log_.matching("bRet = 1").size());
  for (const auto& line : lines) {
    EXPECT_EQ(std::string::npos, line.message.find(dataSourceId_)) << line.message;
    EXPECT_NE(std::string::npos, line.message.find("\"dataSourceId\":\t\"" + std::string(dataSourceId_.size(), '*')))
        << line.message;
  }
}

// The outbox cannot be written (a missing directory, a file another process
// holds locked): nothing is reported as kept, every loss is counted, and
// the lines, the last one at exit included, add up to the events.
TEST_F(OutboxScenarioTest, AnOutboxThatCannotBeWrittenReportsDropsNotKept) {
  const testing_support::ClosedPort down;
  SetSetting("KORVEX_USAGE_URL", down.Url("/usage"));
  struct Case {
    const char* name;
    std::string path;
    bool lock;
  };
  const std::vector<Case> cases = {
      {"missing directory", dir_.path() + "no/such/dir/UsageSpool.db", false},
      {"locked by another process", dir_.path() + "locked.db", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSetting("KORVEX_USAGE_SPOOL", c.path);
    Restart();
    sqlite3* holder = nullptr;
    if (c.lock) {
      COutboxStore store(c.path, OutboxLimits());
      ASSERT_TRUE(store.Open());
      ASSERT_EQ(SQLITE_OK, sqlite3_open(c.path.c_str(), &holder));
      ASSERT_EQ(SQLITE_OK, sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
    }
    log_.clear();
    for (int i = 1; i <= 5; ++i) Post(Region::REGION_UNKNOWN, i);
    Exit();
    if (holder != nullptr) {
      sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(holder);
    }
    EXPECT_TRUE(log_.matching("usage event kept in the outbox").empty()) << log_.text();
    uint64_t dropped = 0;
    const char kLine[] = "usage events not kept: the outbox cannot be written: ";
    for (const auto& line : log_.matching(kLine)) {
      dropped += std::stoull(line.message.substr(line.message.find(kLine) + sizeof(kLine) - 1));
    }
    EXPECT_EQ(5u, dropped) << log_.text();
    EXPECT_EQ(0, Rows(c.path));
  }
}

// One event larger than the outbox's byte bound is refused alone, during an
// outage and at exit alike; the events kept before it stay.
TEST_F(OutboxScenarioTest, AnOversizedEventIsRefusedAloneNeverAtTheOthersCost) {
  const testing_support::ClosedPort down;
  SetSetting("KORVEX_USAGE_URL", down.Url("/usage"));
  for (int i = 1; i <= 100; ++i) Post(Region::REGION_UNKNOWN, i);
  CEventUploadTask big(Region::REGION_UNKNOWN, comm_methodlib::KEY_USER_LOGIN,
                       {{"seq", "101"}, {"z", std::string(static_cast<size_t>(OutboxLimits().maxBytes) + 1, 'x')}});
  big.Exec();
  CEventUploadTask bigDiscarded(
      Region::REGION_UNKNOWN, comm_methodlib::KEY_USER_LOGIN,
      {{"seq", "102"}, {"z", std::string(static_cast<size_t>(OutboxLimits().maxBytes) + 1, 'x')}});
  bigDiscarded.Discard();
  Post(Region::REGION_UNKNOWN, 103);
  Exit();
  EXPECT_EQ(101, Rows());
  uint64_t refused = 0;
  const char kLine[] = "usage events larger than the outbox's byte bound: ";
  for (const auto& line : log_.matching(kLine)) {
    refused += std::stoull(line.message.substr(line.message.find(kLine) + sizeof(kLine) - 1));
  }
  EXPECT_EQ(2u, refused) << log_.text();
}

// With room for five, six hundred events kept during an outage, written in
// batches: the lines about the oldest dropped add up to every drop once the
// process ends.
TEST_F(OutboxScenarioTest, DropLinesAddUpToEveryDropOnceTheProcessEnds) {
  SetSetting("KORVEX_USAGE_SPOOL_MAX_EVENTS", "5");
  Restart();
  const testing_support::ClosedPort down;
  SetSetting("KORVEX_USAGE_URL", down.Url("/usage"));
  for (int i = 1; i <= 600; ++i) Post(Region::REGION_UNKNOWN, i);
  Exit();
  EXPECT_EQ(5, Rows());
  uint64_t dropped = 0;
  for (const auto& line : log_.matching("usage outbox full: ")) {
    const size_t at = line.message.find("usage outbox full: ") + std::strlen("usage outbox full: ");
    dropped += std::stoull(line.message.substr(at));
  }
  EXPECT_EQ(595u, dropped) << log_.text();
  Restart();
  SetSetting("KORVEX_USAGE_URL", server_.Url("/usage"));
  Replay();
  EXPECT_EQ(Range(596, 600), Sequence(server_.Requests("/usage"))) << "the newest are kept";
}

// Rows another process kept go out when this process's own outage ends
// with a delivered probe, although this process kept none of its own (its
// failed event was too large to keep).
TEST_F(OutboxScenarioTest, AProbeEndingAnOutageSendsWhatAnotherProcessKept) {
  Post(Region::REGION_UNKNOWN, 1);  // the outbox is known empty from here on
  {
    COutboxStore other(DbPath(), OutboxLimits());
    ASSERT_TRUE(other.Open());
    comm_methodlib::OutboxRow row;
    row.body = "{\"attributes\":{\"seq\":\"2\"}}";
    ASSERT_TRUE(other.Append({row}));
  }
  server_.Script("/usage", {Reply{503, "{}", {{"Retry-After", "1"}}, false, 0}});
  CEventUploadTask big(Region::REGION_UNKNOWN, comm_methodlib::KEY_USER_LOGIN,
                       {{"seq", "3"}, {"z", std::string(static_cast<size_t>(OutboxLimits().maxBytes) + 1, 'x')}});
  big.Exec();  // its failures pause the collector; the next send is a probe
  // The pause may be over already where the big body's outcome line took
  // long to write (a sanitizer build).
  ASSERT_TRUE(
      testing_support::WaitUntil([] { return CUsageDelivery::Instance().MayContactNow(); }, std::chrono::seconds(10)));
  server_.Script("/usage", {Reply()});
  const size_t before = server_.Count("/usage");
  Post(Region::REGION_UNKNOWN, 4);
  const std::vector<SeenRequest> seen = server_.Requests("/usage");
  EXPECT_EQ((std::vector<int>{4, 2}),
            Sequence(std::vector<SeenRequest>(seen.begin() + static_cast<long>(before), seen.end())));
  EXPECT_EQ(0, Rows());
}

}  // namespace

namespace {

// Every request the loopback server saw, of any path.
size_t AllRequests(const LoopbackServer& server) { return server.Count(); }

// Whether `text` occurs in the file at `path` (absent: no).
bool FileHolds(const std::string& path, const std::string& text) {
  if (!testing_support::Exists(path)) return false;
  return testing_support::ReadFile(path).find(text) != std::string::npos;
}

const std::regex kQuotedUuid("\"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}(\\.[0-9]+)?\"");

}  // namespace

// In an outage one client makes at most three requests of any kind before
// it pauses, in every mode: with or without an outbox, to the direct
// collector, the cloud collector, the token service, or a collector whose
// certificate cannot be verified. Without an outbox the events of the
// pause are dropped in one line; with one, all are kept.
TEST_F(OutboxScenarioTest, AnOutageCostsAtMostThreeRequestsOfAnyKindInEveryMode) {
  if (!LoopbackServer::HasTls()) GTEST_SKIP() << "no OpenSSL here and no TLS front named (CML_TEST_TLS_FRONT)";
  testing_support::TempDir caDir;
  testing_support::TestCa ca;
  std::string caLog;
  ASSERT_TRUE(ca.Make(caDir.path(), &caLog)) << caLog;
  LoopbackServer unverified(ca.serverCert, ca.serverKey);
  SetSetting("KORVEX_CA_BUNDLE", ca.unknownBundle);
  enum class Down { kDirect, kCloudUpload, kTokenService, kTls };
  struct Case {
    const char* name;
    Down down;
    Region region;
  };
  const Case cases[] = {
      {"direct collector answers 503", Down::kDirect, Region::REGION_UNKNOWN},
      {"cloud collector answers 503", Down::kCloudUpload, Region::REGION_CLOUD},
      {"token service answers 503", Down::kTokenService, Region::REGION_CLOUD},
      {"certificate not verified", Down::kTls, Region::REGION_UNKNOWN},
  };
  const int kEvents = 20;
  for (const bool outbox : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (outbox ? ", outbox" : ", no outbox"));
      testing_support::TempDir dir;
      const std::string db = dir.path() + "UsageSpool.db";
      SetSetting("KORVEX_USAGE_SPOOL", outbox ? db : "off");
      LoopbackServer collector;
      collector.Script("/usage", {Reply{503, "{}", {}, false, 0}});
      collector.Script("/cloud", {Reply{503, "{}", {}, false, 0}});
      if (c.down == Down::kTokenService) {
        collector.Script("/token", {Reply{503, "{}", {}, false, 0}});
      } else {
        collector.Script("/token", {Reply{200, TokenReply("tok-1", NowSeconds() + 3600), {}, false, 0}});
      }
      SetSetting("KORVEX_USAGE_URL", c.down == Down::kTls ? unverified.Url("/usage") : collector.Url("/usage"));
      SetSetting("KORVEX_CLOUD_UPLOAD_URL", collector.Url("/cloud"));
      SetSetting("KORVEX_CLOUD_TOKEN_URL", collector.Url("/token"));
      Restart();
      comm_methodlib::CTokenCache::Instance().Clear();
      log_.clear();
      for (int i = 1; i <= kEvents; ++i) Post(c.region, i);
      EXPECT_FALSE(CUsageDelivery::Instance().MayContactNow()) << "paused";
      // A refused certificate is not retried at once: three events try once each.
      const int tried = c.down == Down::kTls ? 3 : 1;
      if (c.down == Down::kTls) {
        EXPECT_EQ(0u, AllRequests(unverified));
        EXPECT_EQ(3u, CUsageDelivery::Instance().Stats().attempts);
        EXPECT_EQ(3u, log_.matching(testing_support::TestCa::NotVerifiedText()).size()) << log_.text();
      } else {
        EXPECT_LE(AllRequests(collector), 3u);
        EXPECT_GE(AllRequests(collector), 1u);
      }
      Exit();
      if (outbox) {
        EXPECT_EQ(kEvents, Rows(db));
      } else {
        const std::string line =
            "dropped during the collector's pause (no outbox): " + std::to_string(kEvents - tried) +
            " dropped since the last line";
        EXPECT_EQ(1u, log_.matching(line).size()) << log_.text();
      }
    }
  }
  SetSetting("KORVEX_CA_BUNDLE", "");
  SetSetting("KORVEX_CLOUD_UPLOAD_URL", server_.Url("/cloud"));
  SetSetting("KORVEX_CLOUD_TOKEN_URL", server_.Url("/token"));
}

// Every copy of a body carries one Idempotency-Key: the transport's own
// retries, the probe and a later process's replay; no two events share one.
TEST_F(OutboxScenarioTest, EveryCopyOfABodyCarriesItsEventsKey) {
  server_.Script("/usage", {Reply{503, "{}", {}, false, 0}});
  Post(Region::REGION_UNKNOWN, 1);  // three tries, then kept
  Post(Region::REGION_UNKNOWN, 2);  // held during the pause
  ASSERT_EQ(3u, server_.Count("/usage"));
  Exit();
  server_.Script("/usage", {Reply{200, "{}", {}, false, 0}});
  Restart();
  Replay();
  Post(Region::REGION_UNKNOWN, 3);
  Post(Region::REGION_CLOUD, 4);
  const std::vector<SeenRequest> seen = server_.Requests("/usage");
  ASSERT_EQ(6u, seen.size());
  std::map<int, std::set<std::string>> keysOf;
  std::set<std::string> all;
  for (const SeenRequest& r : seen) {
    const std::string key = r.Header("idempotency-key");
    EXPECT_TRUE(std::regex_match(key, kQuotedUuid)) << key;
    keysOf[Sequence({r})[0]].insert(key);
    all.insert(key);
  }
  EXPECT_EQ((std::vector<int>{1, 1, 1, 1, 2, 3}), Sequence(seen));
  for (const auto& entry : keysOf) EXPECT_EQ(1u, entry.second.size()) << "seq " << entry.first;
  const std::vector<SeenRequest> cloud = server_.Requests("/cloud");
  ASSERT_EQ(1u, cloud.size());
  const std::string cloudKey = cloud[0].Header("idempotency-key");
  EXPECT_TRUE(std::regex_match(cloudKey, kQuotedUuid)) << cloudKey;
  EXPECT_NE(std::string::npos, cloudKey.find(".1\"")) << "a cloud event's first body";
  all.insert(cloudKey);
  EXPECT_EQ(4u, all.size());
}

// A replayed row leaves the file as soon as its reply is in, before the next
// row goes out: a process killed during a replay sends again only the body
// that was in flight.
TEST_F(OutboxScenarioTest, AReplayedRowIsSettledBeforeTheNextIsSent) {
  const testing_support::ClosedPort down;
  SetSetting("KORVEX_USAGE_URL", down.Url("/usage"));
  for (int i = 1; i <= 5; ++i) Post(Region::REGION_UNKNOWN, i);
  Exit();
  ASSERT_EQ(5, Rows());
  std::vector<int64_t> rowsWhenSent;
  std::mutex mutex;
  const std::string db = DbPath();
  server_.Handle("/usage", [&](const SeenRequest&) {
    const int64_t rows = Rows(db);
    std::lock_guard<std::mutex> lock(mutex);
    rowsWhenSent.push_back(rows);
    return Reply();
  });
  SetSetting("KORVEX_USAGE_URL", server_.Url("/usage"));
  Restart();
  Replay();
  EXPECT_EQ(Range(1, 5), Sequence(server_.Requests("/usage")));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ((std::vector<int64_t>{5, 4, 3, 2, 1}), rowsWhenSent);
  EXPECT_EQ(0, Rows());
}

// Neither the outbox file nor its journal holds a body once it was
// delivered, purged or taken back by a revocation (every body carries the
// test's data-source id).
TEST_F(OutboxScenarioTest, NoBodyIsLeftInTheFileOrItsJournalOnceDeliveredPurgedOrRevoked) {
  enum class End { kDelivered, kPurged, kRevoked };
  const std::pair<const char*, End> cases[] = {
      {"delivered", End::kDelivered}, {"purged", End::kPurged}, {"revoked", End::kRevoked}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    testing_support::TempDir dir;
    const std::string db = dir.path() + "UsageSpool.db";
    SetSetting("KORVEX_USAGE_SPOOL", db);
    CUsageConsent::Instance().ResetForTest();
    const testing_support::ClosedPort down;
    SetSetting("KORVEX_USAGE_URL", down.Url("/usage"));
    Restart();
    for (int i = 1; i <= 50; ++i) Post(Region::REGION_UNKNOWN, i);
    Exit();
    ASSERT_EQ(50, Rows(db));
    ASSERT_TRUE(FileHolds(db, dataSourceId_) || FileHolds(db + "-wal", dataSourceId_));
    SetSetting("KORVEX_USAGE_URL", server_.Url("/usage"));
    Restart();
    switch (c.second) {
      case End::kDelivered:
        Replay();
        break;
      case End::kPurged:
        CUsageDelivery::Instance().Purge();
        break;
      case End::kRevoked:
        ASSERT_TRUE(CUsageConsent::Instance().Set(Consent::Revoked));
        break;
    }
    EXPECT_EQ(0, Rows(db));
    EXPECT_FALSE(FileHolds(db, dataSourceId_));
    EXPECT_FALSE(FileHolds(db + "-wal", dataSourceId_));
    ASSERT_TRUE(CUsageConsent::Instance().Set(Consent::Unknown));
  }
}

// A revocation made before init, beside the outbox's file, holds once init
// has given the data root (which has no consent file): nothing is sent. A
// choice made afterwards goes to both places and holds.
TEST_F(OutboxScenarioTest, ARevocationMadeBeforeInitHoldsAfterIt) {
  CUsageConsent::Instance().ResetForTest();
  ASSERT_TRUE(CUsageConsent::Instance().Set(Consent::Revoked));
  ASSERT_TRUE(testing_support::Exists(dir_.path() + CUsageConsent::kFileName));
  testing_support::TempDir root;
  comm_methodlib::CDataRootDirectory::Publish(root.path());
  CUsageConsent::Instance().ResetForTest();  // as a fresh process after init
  Restart();
  for (int i = 1; i <= 3; ++i) Post(Region::REGION_UNKNOWN, i);
  EXPECT_EQ(Consent::Revoked, CUsageConsent::Instance().Reload());
  EXPECT_EQ(0u, server_.Count("/usage"));

  ASSERT_TRUE(CUsageConsent::Instance().Set(Consent::Given));
  CUsageConsent::Instance().ResetForTest();
  EXPECT_EQ(Consent::Given, CUsageConsent::Instance().Reload());
  bool usable = false;
  EXPECT_EQ(Consent::Given, CUsageConsent::ReadFile(root.path() + CUsageConsent::kFileName, &usable));
  EXPECT_EQ(Consent::Given, CUsageConsent::ReadFile(dir_.path() + CUsageConsent::kFileName, &usable));
  Post(Region::REGION_UNKNOWN, 4);
  EXPECT_EQ((std::vector<int>{4}), Sequence(server_.Requests("/usage")));
}

// A consent file that holds no choice sends nothing: events are kept, one
// line says why, and they go once the file holds a choice again.
TEST_F(OutboxScenarioTest, AConsentFileHoldingNoChoiceKeepsEventsUnsent) {
  const std::string path = dir_.path() + CUsageConsent::kFileName;
  for (const char* text : {"REVOKED", "\xef\xbb\xbfgiven", "yes"}) {
    SCOPED_TRACE(text);
    testing_support::WriteFile(path, text);
    CUsageConsent::Instance().ResetForTest();
    Restart();
    log_.clear();
    for (int i = 1; i <= 3; ++i) Post(Region::REGION_UNKNOWN, i);
    Exit();
    EXPECT_EQ(0u, server_.Count("/usage"));
    EXPECT_EQ(1u, log_.matching("holds no usable choice").size()) << log_.text();
  }
  EXPECT_EQ(9, Rows());
  ASSERT_TRUE(CUsageConsent::WriteFile(path, Consent::Given));
  EXPECT_EQ(Consent::Given, CUsageConsent::Instance().Reload());
  Replay();
  EXPECT_EQ(9u, server_.Count("/usage"));
  EXPECT_EQ(0, Rows());
}
