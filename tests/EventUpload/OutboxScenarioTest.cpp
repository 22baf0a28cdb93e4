// Outages, refusals and restarts as the collector sees them: events run on
// the test thread through the delivery layer into a real SQLite outbox and a
// real loopback server; every event carries a sequence attribute.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/ComponentDirectory.h"
#include "EventUpload/EventUploadTask.h"
#include "EventUpload/OutboxStore.h"
#include "EventUpload/TokenCache.h"
#include "EventUpload/UsageDelivery.h"
#include "Runtime/Settings.h"
#include "Sequence.h"
#include "ThreadPool/ThreadPoolStealModel.h"
#include "UploadFixture.h"
#include "support/ClosedPort.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

using comm_methodlib::CEventUploadTask;
using comm_methodlib::COutboxStore;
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

void Replay() {
  std::unique_ptr<CEventUploadTask> task(CEventUploadTask::NewReplay());
  task->Exec();
}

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
    unsetenv("KORVEX_USAGE_SPOOL");
    unsetenv("KORVEX_USAGE_SPOOL_MAX_EVENTS");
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
  // As a new process would start: fresh delivery state, same file.
  void Restart() { CUsageDelivery::Instance().ResetForTest(); }

  testing_support::TempDir dir_;
};

TEST_F(OutboxScenarioTest, EventsOfAnOutageArriveOnceOldestFirstWithTheirFirstBodiesAfterARestart) {
  const testing_support::ClosedPort down;
  SetSetting("KORVEX_USAGE_URL", down.Url("/usage"));
  for (int i = 1; i <= 20; ++i) Post(Region::REGION_UNKNOWN, i);
  const std::vector<std::string> kept = KeptBodies();
  ASSERT_EQ(20u, kept.size());
  EXPECT_EQ(20u, log_.matching("usage event kept in the outbox").size());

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
    Post(Region::REGION_UNKNOWN, 2);
    EXPECT_EQ(c.arrivedAfterSecond, Sequence(server.Requests("/usage")));
    EXPECT_EQ(0, Rows(dir.path() + "UsageSpool.db"));
  }
}

TEST_F(OutboxScenarioTest, RetryAfterOnEveryReplyKeepsTheCollectorFromBeingStampeded) {
  server_.Script("/usage", {Reply{503, "{}", {{"Retry-After", "2"}}, false, 0}});
  for (int i = 1; i <= 200; ++i) Post(Region::REGION_UNKNOWN, i);
  EXPECT_LE(server_.Count("/usage"), 6u) << "a handful of requests, not 600";
  EXPECT_EQ(200, Rows());
}

TEST_F(OutboxScenarioTest, AFullOutboxKeepsTheNewestEventsAndSaysSo) {
  SetSetting("KORVEX_USAGE_SPOOL_MAX_EVENTS", "100");
  Restart();
  const testing_support::ClosedPort down;
  SetSetting("KORVEX_USAGE_URL", down.Url("/usage"));
  for (int i = 1; i <= 300; ++i) Post(Region::REGION_UNKNOWN, i);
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
    CEventUploadTask refused(Region::REGION_UNKNOWN, comm_methodlib::KEY_USER_LOGIN, {{"seq", "1"}});
    refused.Discard();
    // One that printed its body ahead keeps that body.
    CEventUploadTask prepared(Region::REGION_UNKNOWN, comm_methodlib::KEY_USER_LOGIN, {{"seq", "2"}});
    prepared.Prepare();
    prepared.Discard();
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
  unsetenv("KORVEX_USAGE_SPOOL");
  comm_methodlib::runtime::Settings::Reload();
  Restart();
  const testing_support::ClosedPort down;
  SetSetting("KORVEX_USAGE_URL", down.Url("/usage"));
  Post(Region::REGION_UNKNOWN, 1);
  EXPECT_FALSE(testing_support::Exists(DbPath())) << "nothing published: no outbox";
  comm_methodlib::CComponentDirectory::Publish(dir_.path());
  Post(Region::REGION_UNKNOWN, 2);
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
  pid_t children[2];
  for (pid_t& child : children) {
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Log records written at once: the child starts no logger thread,
      // which gcc's ThreadSanitizer cannot run after a fork.
      setenv("KORVEX_LOG_BACKGROUND", "0", 1);
      comm_methodlib::runtime::Settings::Reload();
      Replay();  // a fresh delivery object and connection of this child's own
      ::_exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<int> seqs = Sequence(server_.Requests("/usage"));
  std::multiset<int> counted(seqs.begin(), seqs.end());
  EXPECT_EQ(200u, counted.size());
  for (int i = 1; i <= 200; ++i) EXPECT_EQ(1u, counted.count(i)) << i;
  EXPECT_EQ(0, Rows());
}

// While the pool stops, the upload thread puts what Keep queued back in
// memory (only the exit's last write goes to disk then); those bodies still
// count against the bound, so the next body past it pushes the oldest out.
TEST_F(OutboxScenarioTest, BodiesPutBackWhileStoppingStillCountAgainstTheBound) {
  comm_methodlib::CThreadPoolStealModel& pool =
      Base::CSingleton<comm_methodlib::CThreadPoolStealModel>::Instance();
  pool.Start();
  pool.Stop();
  ASSERT_TRUE(comm_methodlib::CThreadPoolStealModel::IsStopping());
  testing_support::LogCapture capture;
  CUsageDelivery& delivery = CUsageDelivery::Instance();
  const std::string big(static_cast<size_t>(OutboxLimits().maxBytes / 2 + 1), 'a');  // two pass the bound
  const auto unanswered = [](comm_methodlib::OutboxTarget, const std::string&, int) {
    comm_methodlib::runtime::HttpResponse response;
    response.transient = true;
    return response;
  };
  ASSERT_TRUE(delivery.Keep(comm_methodlib::OutboxTarget::kDirect, big));
  delivery.Deliver(comm_methodlib::OutboxTarget::kDirect, "{}", unanswered);  // puts `big` back
  ASSERT_TRUE(delivery.Keep(comm_methodlib::OutboxTarget::kDirect, big + "b"));
  EXPECT_EQ(1u, capture.matching("usage outbox full: 1 oldest events dropped").size()) << capture.text();
  delivery.FlushAtStop();
  EXPECT_EQ((std::vector<std::string>{"{}", big + "b"}), KeptBodies());
}

}  // namespace
