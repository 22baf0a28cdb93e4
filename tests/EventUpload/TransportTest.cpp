// The libcurl transport of the base library against a real loopback server:
// URL rules, retries, timeouts, keep-alive, TLS and the shutdown hook.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Base/libcurlUtil.h"
#include "Runtime/HttpClient.h"
#include "Runtime/Settings.h"
#include "Runtime/UrlCheck.h"
#include "TestCa.h"
#include "support/ClosedPort.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/Platform.h"
#include "support/TempDir.h"

namespace {

using comm_methodlib::runtime::HttpClient;
using comm_methodlib::runtime::HttpRequest;
using comm_methodlib::runtime::HttpResponse;
using testing_support::LoopbackServer;
using testing_support::Reply;

void SetSetting(const char* name, const std::string& value) {
  if (value.empty()) {
    testing_support::UnsetEnv(name);
  } else {
    testing_support::SetEnv(name, value.c_str());
  }
  comm_methodlib::runtime::Settings::Reload();
}

HttpRequest Post(const std::string& url) {
  HttpRequest req;
  req.url = url;
  req.body = "{}";
  req.headers.push_back("Content-Type: application/json");
  return req;
}

TEST(UrlCheckTest, HttpOnlyForLoopbackHosts) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://usage.example.invalid/events", true},
      {"HTTPS://usage.example.invalid:8443/e?x=1", true},
      {"http://127.0.0.1:8080/events", true},
      {"http://127.200.3.4/", true},
      {"http://127.1/", true},       // short numeric form of 127.0.0.1
      {"http://0x7f000001/", true},  // hexadecimal form of 127.0.0.1
      {"http://localhost:1/", true},
      {"http://LocalHost/", true},
      {"http://[::1]:9000/", true},
      {"http://usage.example.invalid/events", false},
      {"http://192.0.2.10/", false},  // documentation range, never contacted
      {"http://128.0.0.1/", false},
      {"http://[::2]/", false},
      {"http://[::ffff:192.0.2.10]/", false},
      {"http://localhost.invalid/", false},
      {"http://127.0.0.1.invalid/", false},
      {"http://user:pw@usage.example.invalid/", false},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"", false},
      {"not a url", false},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(comm_methodlib::runtime::UrlCheck::IsAllowed(c.url, &reason), c.allowed) << c.url;
    EXPECT_EQ(reason.empty(), c.allowed) << c.url << ": " << reason;
  }
}

TEST(UrlCheckTest, RedactedUrlKeepsNoCredentials) {
  EXPECT_EQ(HttpClient::RedactUrl("https://u:secretpw@usage.example.invalid:8443/p/q?token=abc#f"),
            "https://usage.example.invalid:8443/p/q");
}

// A plain-http URL to a non-loopback host is refused before any name lookup
// or connection: nothing is attempted and the response says why.
TEST(TransportTest, PlainHttpToOtherHostsIsRefusedBeforeConnecting) {
  testing_support::LogCapture log;
  HttpResponse res = HttpClient::Send(Post("http://usage.example.invalid/events"));
  EXPECT_FALSE(res.ok());
  EXPECT_EQ(res.attempts, 0);
  EXPECT_EQ(res.status, 0);
  EXPECT_NE(res.error.find("loopback"), std::string::npos) << res.error;
  EXPECT_TRUE(log.matching("refused").empty()) << log.text();
  EXPECT_FALSE(Base::libcurlUtil::libcurlUploadSystemData("http://usage.example.invalid/", "{}"));
}

TEST(TransportTest, RetriesTransientFailuresOnly) {
  struct Case {
    const char* name;
    std::vector<int> statuses;  // the server's answers in order
    bool ok;
    int attempts;
  };
  const std::vector<Case> cases = {
      {"200", {200}, true, 1},
      {"204", {204}, true, 1},
      {"500 then 200", {500, 200}, true, 2},
      {"502, 503 then 200", {502, 503, 200}, true, 3},
      {"503 three times", {503, 503, 503, 200}, false, 3},
      {"429 then 201", {429, 201}, true, 2},
      {"404", {404, 200}, false, 1},
      {"400", {400, 200}, false, 1},
      {"401", {401, 200}, false, 1},
      {"302", {302, 200}, false, 1},
  };
  LoopbackServer server;
  for (const Case& c : cases) {
    const std::string path = std::string("/") + std::to_string(&c - cases.data());
    std::vector<Reply> script;
    for (int s : c.statuses) {
      Reply r;
      r.status = s;
      script.push_back(r);
    }
    server.Script(path, script);
    HttpResponse res = HttpClient::Send(Post(server.Url(path)));
    EXPECT_EQ(res.ok(), c.ok) << c.name;
    EXPECT_EQ(res.attempts, c.attempts) << c.name;
    EXPECT_EQ(server.Requests(path).size(), static_cast<size_t>(c.attempts)) << c.name;
  }
}

// The retry waits at least as long as the server asked (a lower bound that
// the backoff alone, at most 300 ms before the first retry, would miss).
TEST(TransportTest, HonoursRetryAfter) {
  LoopbackServer server;
  Reply busy;
  busy.status = 429;
  busy.headers["Retry-After"] = "1";
  server.Script("/busy", {busy, Reply()});
  HttpResponse res = HttpClient::Send(Post(server.Url("/busy")));
  ASSERT_TRUE(res.ok());
  std::vector<testing_support::SeenRequest> seen = server.Requests("/busy");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_GE(seen[1].at - seen[0].at, std::chrono::milliseconds(1000));
}

TEST(TransportTest, ServerDownIsRetriedThenReported) {
  const testing_support::ClosedPort closed;
  testing_support::LogCapture log;
  HttpResponse res = HttpClient::Send(Post(closed.Url("/gone")));
  EXPECT_FALSE(res.ok());
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.attempts, 3);
  // Silent by default: the usage uploads' outcome line reports the failure.
  EXPECT_TRUE(log.matching("failed after").empty()) << log.text();
  HttpRequest logged = Post(closed.Url("/gone"));
  logged.logFailures = true;
  EXPECT_FALSE(HttpClient::Send(logged).ok());
  EXPECT_EQ(log.matching("failed after 3 attempt(s)").size(), 1u) << log.text();
}

TEST(TransportTest, ServerThatNeverAnswersTimesOut) {
  LoopbackServer server;
  Reply hang;
  hang.hang = true;
  server.Script("/hang", {hang});
  HttpRequest req = Post(server.Url("/hang"));
  req.timeoutMs = 300;
  req.maxRetries = 1;
  HttpResponse res = HttpClient::Send(req);
  EXPECT_FALSE(res.ok());
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.attempts, 2);  // a timeout counts as transient
  EXPECT_NE(res.error.find("timed out"), std::string::npos) << res.error;
}

TEST(TransportTest, ReusesOneConnectionPerThread) {
  LoopbackServer server;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(HttpClient::Send(Post(server.Url("/k"))).ok());
  std::vector<testing_support::SeenRequest> seen = server.Requests("/k");
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& r : seen) EXPECT_EQ(r.remotePort, seen[0].remotePort);
}

// One request reused on one thread, as the usage wire does: each exchange
// sends its own method, body and timeout, whatever the exchange before set
// (the handle keeps the options whose values did not change).
TEST(TransportTest, AReusedRequestSendsEachExchangesOwnBodyAndTimeout) {
  LoopbackServer server;
  Reply slow;
  slow.delayMs = 400;
  server.Script("/k", {Reply(), Reply(), Reply(), Reply(), Reply(), slow});  // then slow each time
  struct Step {
    const char* method;
    std::string body;
    long timeoutMs;
    bool ok;
  };
  const Step steps[] = {
      {"POST", "{\"n\":1}", 15000, true},
      {"POST", "{\"n\":22}", 15000, true},              // longer, in the same buffer
      {"POST", "{}", 15000, true},                      // shorter
      {"POST", "", 15000, true},                        // none
      {"POST", std::string(100000, 'x'), 15000, true},  // in a new buffer
      {"POST", "{\"n\":3}", 150, false},                // a shorter timeout counts
      {"POST", "{\"n\":4}", 15000, true},               // and the longer one again
      {"GET", "", 15000, true},
      {"POST", "{\"n\":5}", 15000, true},
  };
  HttpRequest req = Post(server.Url("/k"));
  req.maxRetries = 0;
  req.body.reserve(64);
  for (const Step& step : steps) {
    req.method = step.method;
    req.body.assign(step.body);
    req.timeoutMs = step.timeoutMs;
    EXPECT_EQ(step.ok, HttpClient::Send(req).ok()) << step.method << " of " << step.body.size() << " bytes";
  }
  const std::vector<testing_support::SeenRequest> seen = server.Requests("/k");
  ASSERT_EQ(seen.size(), std::size(steps));
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(steps[i].method, seen[i].method) << i;
    EXPECT_EQ(steps[i].body, seen[i].body) << i;
  }
}

TEST(TransportTest, OversizedReplyIsAFailure) {
  LoopbackServer server;
  Reply big;
  big.body.assign(2 << 20, 'x');
  server.Script("/big", {big});
  HttpRequest req;
  req.method = "GET";
  req.url = server.Url("/big");
  EXPECT_FALSE(HttpClient::Send(req).ok());
}

// The three exchanges of the usage transport, as the server sees them.
TEST(LibcurlUtilTest, WireFormats) {
  LoopbackServer server;
  SetSetting("KORVEX_CLOUD_UPLOAD_URL", server.Url("/cloud"));
  EXPECT_TRUE(Base::libcurlUtil::libcurlUploadSystemData(server.Url("/direct"), "{\"a\":1}"));
  EXPECT_TRUE(Base::libcurlUtil::libcurlUploadNeboSystemData("tok en", "{\"b\":2}"));
  server.Script("/token", {Reply{200, "{\"data\":{}}", {}, false, 0}});
  std::string reply;
  EXPECT_TRUE(Base::libcurlUtil::libcurlGetNeboAccessToken(server.Url("/token"), "s&=+ /", "k~.-_", reply));
  EXPECT_EQ(reply, "{\"data\":{}}");

  auto direct = server.Requests("/direct");
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(direct[0].method, "POST");
  EXPECT_EQ(direct[0].Header("content-type"), "application/json");
  EXPECT_EQ(direct[0].body, "{\"a\":1}");
  EXPECT_EQ(direct[0].Header("authorization"), "");

  auto cloud = server.Requests("/cloud");
  ASSERT_EQ(cloud.size(), 1u);
  EXPECT_EQ(cloud[0].Header("authorization"), "Bearer tok en");
  EXPECT_EQ(cloud[0].Header("content-type"), "application/json");
  EXPECT_EQ(cloud[0].body, "{\"b\":2}");

  auto token = server.Requests("/token");
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(token[0].Header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(token[0].body, "appKey=k~.-_&appSecret=s%26%3D%2B%20%2F");
  SetSetting("KORVEX_CLOUD_UPLOAD_URL", "");
}

TEST(LibcurlUtilTest, FailedTokenRequestLeavesTheOutputAlone) {
  LoopbackServer server;
  server.Script("/token", {Reply{403, "{\"msg\":\"no\"}", {}, false, 0}});
  std::string reply = "before";
  EXPECT_FALSE(Base::libcurlUtil::libcurlGetNeboAccessToken(server.Url("/token"), "s", "k", reply));
  EXPECT_EQ(reply, "before");
}

TEST(LibcurlUtilTest, RegionAndUrlsFromSettings) {
  struct Case {
    const char* region;
    int expected;
  };
  for (const Case& c : std::vector<Case>{{"", 0}, {"7", 7}, {"3", 3}, {"x7", 0}, {"7x", 0}, {"99999999999", 0}}) {
    SetSetting("KORVEX_USAGE_REGION", c.region);
    EXPECT_EQ(Base::libcurlUtil::getRegionType(), c.expected) << c.region;
  }
  SetSetting("KORVEX_USAGE_URL", "http://127.0.0.1:1/any");
  SetSetting("KORVEX_USAGE_URL_3", "http://127.0.0.1:1/three");
  EXPECT_EQ(Base::libcurlUtil::getURLFromRegion(Base::libcurlUtil::enumRegionType(3)), "http://127.0.0.1:1/three");
  EXPECT_EQ(Base::libcurlUtil::getURLFromRegion(Base::libcurlUtil::REGION_UNKNOWN), "http://127.0.0.1:1/any");
  SetSetting("KORVEX_USAGE_URL", "");
  EXPECT_EQ(Base::libcurlUtil::getURLFromRegion(Base::libcurlUtil::REGION_CLOUD), "");
  SetSetting("KORVEX_USAGE_URL_3", "");
  SetSetting("KORVEX_USAGE_REGION", "");
}

// A server whose certificate comes from a CA made for this test: refused
// while the CA is unknown, accepted once KORVEX_CA_BUNDLE names it.
TEST(TlsTest, TrustsTheConfiguredBundleOnly) {
  if (!LoopbackServer::HasTls()) GTEST_SKIP() << "no OpenSSL here and no TLS front named (CML_TEST_TLS_FRONT)";
  testing_support::TempDir dir;
  testing_support::TestCa ca;
  std::string log;
  ASSERT_TRUE(ca.Make(dir.path(), &log)) << log;
  LoopbackServer server(ca.serverCert, ca.serverKey);
  const std::string url = "https://" + ca.host + ":" + std::to_string(server.port()) + "/tls";

  SetSetting("KORVEX_CA_BUNDLE", ca.unknownBundle);
  HttpResponse refused = HttpClient::Send(Post(url));
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.attempts, 1);  // a certificate failure is not retried at once
  EXPECT_TRUE(refused.transient);  // but kept for later: a certificate or clock may be put right
  EXPECT_NE(refused.error.find(testing_support::TestCa::NotVerifiedText()), std::string::npos) << refused.error;
  EXPECT_FALSE(Base::libcurlUtil::libcurlUploadSystemData(url, "{}"));

  SetSetting("KORVEX_CA_BUNDLE", ca.caCert);
  EXPECT_TRUE(HttpClient::Send(Post(url)).ok());
  EXPECT_TRUE(Base::libcurlUtil::libcurlUploadSystemData(url, "{}"));
  EXPECT_TRUE(
      Base::libcurlUtil::libcurlUploadSystemData("https://localhost:" + std::to_string(server.port()) + "/tls", "{}"));
  EXPECT_EQ(server.Requests("/tls").size(), 3u);
  SetSetting("KORVEX_CA_BUNDLE", "");
}

// The shutdown hook: once the pool is stopping nothing is retried, and a
// transfer still running at the deadline is aborted.
std::atomic<bool> g_stopping{false};
std::atomic<std::chrono::steady_clock::rep> g_deadline{0};
bool Stopping() { return g_stopping.load(); }
std::chrono::steady_clock::time_point Deadline() {
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(g_deadline.load()));
}

class ShutdownHookTest : public ::testing::Test {
 protected:
  void SetUp() override { HttpClient::SetShutdownHook(&Stopping, &Deadline); }
  void TearDown() override {
    HttpClient::SetShutdownHook(nullptr, nullptr);
    g_stopping = false;
  }
  void StopIn(std::chrono::milliseconds ms) {
    g_deadline = (std::chrono::steady_clock::now() + ms).time_since_epoch().count();
    g_stopping = true;
  }
  LoopbackServer server_;
};

TEST_F(ShutdownHookTest, NoRetryWhileStopping) {
  server_.Script("/e", {Reply{500, "{}", {}, false, 0}});
  StopIn(std::chrono::seconds(30));
  HttpResponse res = HttpClient::Send(Post(server_.Url("/e")));
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.attempts, 1);
}

TEST_F(ShutdownHookTest, HangingTransferIsAbortedAtTheDeadline) {
  Reply hang;
  hang.hang = true;
  server_.Script("/hang", {hang});
  HttpResponse res;
  std::thread sender([&] { res = HttpClient::Send(Post(server_.Url("/hang"))); });
  ASSERT_TRUE(server_.WaitFor(1, "/hang"));
  StopIn(std::chrono::milliseconds(100));  // the transfer runs with its 15 s timeout
  sender.join();
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.attempts, 1);
  EXPECT_NE(res.error.find("abort"), std::string::npos) << res.error;
}

TEST_F(ShutdownHookTest, NothingStartsAfterTheDeadline) {
  StopIn(std::chrono::milliseconds(0));
  HttpResponse res = HttpClient::Send(Post(server_.Url("/late")));
  EXPECT_EQ(res.attempts, 0);
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
