// CEventUploadMgr through its singleton: events go through the pool to the
// loopback server. Each test runs in a process of its own (cml_test), so the
// region latch and the pool start fresh.
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EventUpload/EventUploadMgr.h"
#include "UploadFixture.h"
#include "support/ClosedPort.h"
#include "support/Platform.h"

namespace {

using comm_methodlib::CEventUploadMgr;
using testing_support::Json;
using testing_support::ParseJson;
using testing_support::Reply;
using testing_support::SeenRequest;
using testing_support::StringMember;

const char kResultLine[] = "[2.0][CEventUploadMgr::uploadEvent] libcurlUploadSystemData strData = ";
const char kTokenFailed[] = "[2.0][CEventUploadMgr::uploadEvent] getAccessToken failed";
const char kDisabled[] = "[2.0][CMainViewMulit::uploadCycleEvent] libcurlUploadSystemData bUpLoad = false";

CEventUploadMgr& Mgr() { return Base::CSingleton<CEventUploadMgr>::Instance(); }

class UploadMgrTest : public testing_support::UploadFixture {};

TEST_F(UploadMgrTest, EventsArriveInPostingOrder) {
  for (int i = 0; i < 20; ++i) {
    Mgr().uploadEvent(comm_methodlib::KEY_CLIENT_LOGIN, {{"n", std::to_string(i)}});
  }
  Mgr().uploadEvent(comm_methodlib::KEY_CLIENT_LOGIN, {});
  ASSERT_TRUE(server_.WaitFor(21, "/usage"));
  std::vector<SeenRequest> seen = server_.Requests("/usage");
  for (int i = 0; i < 20; ++i) {
    Json body = ParseJson(seen[i].body);
    EXPECT_EQ(StringMember(cJSON_GetObjectItemCaseSensitive(body.get(), "attributes"), "n"), std::to_string(i));
    EXPECT_EQ(StringMember(body.get(), "eventName"), "client_Login");
  }
  ASSERT_TRUE(WaitForLog(", bRet = 1", 21));
}

using testing_support::ThreadCount;

// The first event starts the pool (its dispatcher and four surplus threads)
// and the upload thread, and nothing more: libcurl's set-up ahead of it runs
// on a surplus thread.
TEST_F(UploadMgrTest, TheFirstEventStartsOnlyThePoolAndTheUploadThread) {
  SetSetting("KORVEX_LOG_BACKGROUND", "0");  // the logger's writer thread is not ours
  const int before = ThreadCount();
  Mgr().uploadEvent(comm_methodlib::KEY_CLIENT_LOGIN, {});
  ASSERT_TRUE(WaitForLog(", bRet = 1", 1));
  EXPECT_EQ(before + 6, ThreadCount());
}

// A flush answers false when an event is dropped while it waits, a later
// one's included (here one dropped for consent before it is queued): the
// caller cannot tell which events a loss hit.
TEST_F(UploadMgrTest, ADropWhileAFlushWaitsMakesItFalse) {
  SetSetting("KORVEX_USAGE_SPOOL", "off");  // the choice holds in this process
  server_.Script("/usage", {Reply{200, "{}", {}, false, 1500}});
  Mgr().uploadEvent(comm_methodlib::KEY_CLIENT_LOGIN, {{"n", "1"}});
  ASSERT_TRUE(server_.WaitFor(1, "/usage"));  // in flight, the flush waits for its reply
  std::thread later([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // once the flush waits
    Mgr().setConsent(comm_methodlib::Consent::Revoked);
    Mgr().uploadEvent(comm_methodlib::KEY_CLIENT_LOGIN, {{"n", "2"}});
  });
  EXPECT_FALSE(Mgr().flush(std::chrono::seconds(30)));
  later.join();
  const comm_methodlib::DeliveryStats stats = Mgr().deliveryStats();
  EXPECT_EQ(1u, stats.delivered);
  EXPECT_EQ(1u, stats.dropped.consent);
}

// A client built against the maker's singleton header reads the accessor's
// statics itself: the exported `s_instance` holds the one instance.
TEST_F(UploadMgrTest, TheAccessorsExportedStaticHoldsTheInstance) {
  if (!testing_support::kProgramExports) GTEST_SKIP() << "a Windows test program exports nothing to look up";
  void* exported = testing_support::ProgramSymbol(
      "_ZZN4Base10CSingletonIN14comm_methodlib15CEventUploadMgrEE8InstanceEvE10s_instance");
  ASSERT_NE(nullptr, exported);
  EXPECT_EQ(&Mgr(), *static_cast<CEventUploadMgr* const*>(exported));
  EXPECT_NE(nullptr, testing_support::ProgramSymbol(
                         "_ZZN4Base10CSingletonIN14comm_methodlib15CEventUploadMgrEE8InstanceEvE5mutex"));
}

// Behind a slow collector, events posted at once are stamped as each body is
// made to be sent: the second one's timestamp comes after the first's reply.
TEST_F(UploadMgrTest, DirectTimestampIsTakenAsEachBodyIsSent) {
  server_.Script("/usage", {Reply{200, "{}", {}, false, 1200}});
  Mgr().uploadEvent(comm_methodlib::KEY_CLIENT_LOGIN, {{"n", "1"}});
  Mgr().uploadEvent(comm_methodlib::KEY_CLIENT_LOGIN, {{"n", "2"}});
  ASSERT_TRUE(server_.WaitFor(2, "/usage"));
  const std::vector<SeenRequest> seen = server_.Requests("/usage");
  const auto stamp = [](const SeenRequest& r) {
    Json body = ParseJson(r.body);
    return cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(body.get(), "timestamp"));
  };
  EXPECT_GE(stamp(seen[1]) - stamp(seen[0]), 1100.0);
}

// Region 0 is asked again on every event; the first non-zero answer sticks.
TEST_F(UploadMgrTest, RegionLatchesOnItsFirstKnownValue) {
  SetSetting("KORVEX_USAGE_REGION", "0");
  Mgr().uploadEvent(comm_methodlib::KEY_MAIN_VIEW, {{"a", "1"}});
  ASSERT_TRUE(server_.WaitFor(1, "/usage"));

  SetSetting("KORVEX_USAGE_REGION", "7");
  Mgr().uploadEvent(comm_methodlib::KEY_MAIN_VIEW, {{"a", "2"}});
  ASSERT_TRUE(server_.WaitFor(1, "/cloud"));

  SetSetting("KORVEX_USAGE_REGION", "3");
  Mgr().uploadEvent(comm_methodlib::KEY_MAIN_VIEW, {{"a", "3"}});
  ASSERT_TRUE(server_.WaitFor(2, "/cloud"));
  EXPECT_EQ(server_.Requests("/usage").size(), 1u);
  EXPECT_EQ(server_.Requests("/token").size(), 1u);  // the token served both
}

// Threads posting their first events at the same moment all set the latch;
// the thread sanitizer build shows that this is free of data races.
TEST_F(UploadMgrTest, FirstEventsFromManyThreadsAtOnce) {
  SetSetting("KORVEX_USAGE_REGION", "5");
  CEventUploadMgr& mgr = Mgr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&mgr, t] { mgr.uploadEvent(comm_methodlib::KEY_USER_TYPE, {{"t", std::to_string(t)}}); });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(server_.WaitFor(8, "/usage"));
  EXPECT_TRUE(server_.Requests("/cloud").empty());
}

// One bad exchange after another; the worker thread logs each outcome and
// goes on with the next event.
TEST_F(UploadMgrTest, WorkerSurvivesFaultsAndGoesOn) {
  Reply hang;
  hang.hang = true;
  Reply busy{429, "{}", {{"Retry-After", "1"}}, false, 0};
  // event 1: 500 then 200; event 2: 429 then 200; event 3: 404;
  // event 4: no answer (15 s timeout), then 200; event 5: 200.
  server_.Script("/usage", {Reply{500, "{}", {}, false, 0}, Reply(), busy, Reply(), Reply{404, "{}", {}, false, 0},
                            hang, Reply()});
  for (int i = 1; i <= 5; ++i) Mgr().uploadEvent(comm_methodlib::KEY_EVENT_CENTER, {{"e", std::to_string(i)}});
  ASSERT_TRUE(WaitForLog(kResultLine, 5, std::chrono::seconds(60))) << log_.text();
  std::vector<testing_support::LogRecord> lines = log_.matching(kResultLine);
  const std::vector<int> expected = {1, 1, 0, 1, 1};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NE(lines[i].message.find(", bRet = " + std::to_string(expected[i])), std::string::npos)
        << i << ": " << lines[i].message;
  }
  EXPECT_EQ(server_.Requests("/usage").size(), 8u);  // 2 + 2 + 1 + 2 + 1 exchanges
}

// Without an outbox too, a dead collector costs one send and a pause: what
// comes during it is dropped and counted in one line, and the worker sends
// again once the pause is over.
TEST_F(UploadMgrTest, DeadServerCostsOneSendAndAPause) {
  const testing_support::ClosedPort dead;
  SetSetting("KORVEX_USAGE_URL", dead.Url("/usage"));
  Mgr().uploadEvent(comm_methodlib::KEY_PANEL_CONTROL, {{"a", "1"}});
  ASSERT_TRUE(WaitForLog(", bRet = 0", 1));
  Mgr().uploadEvent(comm_methodlib::KEY_PANEL_CONTROL, {{"a", "2"}});
  SetSetting("KORVEX_USAGE_URL", server_.Url("/usage"));
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] {
        Mgr().uploadEvent(comm_methodlib::KEY_PANEL_CONTROL, {{"a", "3"}});
        return server_.WaitFor(1, "/usage", std::chrono::milliseconds(200));
      },
      std::chrono::seconds(15)));
  ASSERT_TRUE(WaitForLog(", bRet = 1", 1));
  EXPECT_EQ(1u, log_.matching("dropped during the collector's pause").size()) << log_.text();
  EXPECT_EQ(1u, log_.matching(", bRet = 0").size()) << log_.text();
}

// A stack below the floor is raised to it, and a token reply nested far
// deeper than any reply of the service is refused with a line, not parsed:
// the upload thread survives both and sends the next event.
TEST_F(UploadMgrTest, ASmallStackAndADeepReplyCostOnlyALine) {
  SetSetting("KORVEX_POOL_STACK_KB", "16");
  SetSetting("KORVEX_USAGE_REGION", "7");
  server_.Script("/token", {Reply{200, std::string(999, '[') + std::string(999, ']'), {}, false, 0},
                            Reply{200, TokenReply("tok-good", NowSeconds() + 3600), {}, false, 0}});
  Mgr().uploadEvent(comm_methodlib::KEY_ATTENDANCE, {{"a", "1"}});
  ASSERT_TRUE(WaitForLog("token reply refused: nested deeper than 64 levels", 1));
  EXPECT_EQ(1u, log_.matching("KORVEX_POOL_STACK_KB 16 is below the floor: using 256 KiB").size()) << log_.text();
  EXPECT_TRUE(log_.matching("Failed to cJSON_Parse").empty());
}

TEST_F(UploadMgrTest, CloudWorkerSurvivesAGarbageTokenReply) {
  SetSetting("KORVEX_USAGE_REGION", "7");
  server_.Script("/token", {Reply{200, "\x01garbage", {}, false, 0}});
  Mgr().uploadEvent(comm_methodlib::KEY_ATTENDANCE, {{"a", "1"}});
  ASSERT_TRUE(WaitForLog(kTokenFailed, 1));
  server_.Script("/token", {Reply{200, TokenReply("tok-good", NowSeconds() + 3600), {}, false, 0}});
  Mgr().uploadEvent(comm_methodlib::KEY_ATTENDANCE, {{"a", "2"}});
  ASSERT_TRUE(WaitForLog(", bRet = 1", 1));
  std::vector<SeenRequest> cloud = server_.Requests("/cloud");
  ASSERT_EQ(cloud.size(), 1u);
  EXPECT_EQ(cloud[0].Header("authorization"), "Bearer tok-good");
}

TEST_F(UploadMgrTest, EnableSwitchIsAskedEveryTime) {
  struct Case {
    const char* name;
    Reply reply;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"true", Reply{200, "{\"UpLoadSystemDataCfg\":{\"enableUpLoadSystemInfo\":true}}", {}, false, 0}, true},
      {"false", Reply{200, "{\"UpLoadSystemDataCfg\":{\"enableUpLoadSystemInfo\":false}}", {}, false, 0}, false},
      {"key in other case", Reply{200, "{\"upLoadSystemDataCfg\":{\"ENABLEUPLOADSYSTEMINFO\":1}}", {}, false, 0}, true},
      {"member missing", Reply{200, "{\"UpLoadSystemDataCfg\":{}}", {}, false, 0}, false},
      {"empty object", Reply{200, "{}", {}, false, 0}, false},
      {"number 2", Reply{200, "{\"UpLoadSystemDataCfg\":{\"enableUpLoadSystemInfo\":2}}", {}, false, 0}, false},
      {"garbage", Reply{200, "<html>{\"UpLoadSystemDataCfg\"", {}, false, 0}, false},
      {"array", Reply{200, "[true]", {}, false, 0}, false},
      {"HTTP 500 with a true body",
       Reply{500, "{\"UpLoadSystemDataCfg\":{\"enableUpLoadSystemInfo\":true}}", {}, false, 0}, false},
  };
  for (bool flag : {true, false}) {
    for (const Case& c : cases) {
      server_.Script("/platform", {c.reply});
      const size_t before = server_.Requests("/platform").size();
      log_.clear();
      EXPECT_EQ(Mgr().isEnablebUpLoad(flag), c.enabled) << c.name;
      EXPECT_EQ(server_.Requests("/platform").size() - before, 1u) << c.name;  // never retried
      EXPECT_EQ(log_.matching(kDisabled).size(), c.enabled ? 0u : 1u) << c.name;
      if (!flag) {
        EXPECT_EQ(log_.records().size(), c.enabled ? 0u : 1u) << c.name << log_.text();
      }
    }
  }
  EXPECT_EQ(server_.Requests("/platform")[0].method, "GET");
}

TEST_F(UploadMgrTest, EnableSwitchWithoutServer) {
  server_.Stop();
  EXPECT_FALSE(Mgr().isEnablebUpLoad(true));
  EXPECT_EQ(log_.matching(kDisabled).size(), 1u);
  testing_support::UnsetEnv("KORVEX_PLATFORM_URL");  // the communication layer reads it at each question
  log_.clear();
  EXPECT_FALSE(Mgr().isEnablebUpLoad(true));
  EXPECT_EQ(log_.matching(kDisabled).size(), 1u);
  EXPECT_EQ(log_.matching("KORVEX_PLATFORM_URL is not set").size(), 1u) << log_.text();
}

}  // namespace
