// Hostile input: nothing is fetched while loading, entity bombs are refused,
// libxml2 never prints on its own, and objects on several threads keep their
// errors apart.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <libxml/xmlerror.h>

#include "Proto/XmlProto.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

using proto::CXmlProto;
using testing_support::LogCapture;

// Counts every request that reaches it on 127.0.0.1.
class CountingServer {
 public:
  CountingServer() {
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content("<!ENTITY leak \"FETCHED\">", "application/xml-dtd");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~CountingServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int hits() const { return hits_; }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::atomic<int> hits_{0};
  int port_ = 0;
  std::thread thread_;
};

TEST(XmlProtoSafety, LoadingFetchesNothing) {
  CountingServer server;
  testing_support::TempDir dir;
  testing_support::WriteFile(dir.path() + "secret.txt", "TOPSECRET");
  testing_support::WriteFile(dir.path() + "ext.dtd",
                             "<!ENTITY leak SYSTEM \"file://" + dir.path() + "secret.txt\">");
  const std::string file = "file://" + dir.path();

  const struct {
    const char* name;
    std::string xml;
  } cases[] = {
      {"external subset over http",
       "<!DOCTYPE r SYSTEM \"" + server.url("/r.dtd") + "\"><r>&leak;</r>"},
      {"external subset from a file", "<!DOCTYPE r SYSTEM \"" + file + "ext.dtd\"><r>&leak;</r>"},
      {"external entity from a file",
       "<!DOCTYPE r [<!ENTITY leak SYSTEM \"" + file + "secret.txt\">]><r>&leak;</r>"},
      {"external entity over http",
       "<!DOCTYPE r [<!ENTITY leak SYSTEM \"" + server.url("/e") + "\">]><r>&leak;</r>"},
      {"parameter entity over http",
       "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + server.url("/p.dtd") + "\"> %p;]><r>&leak;</r>"},
      {"parameter entity from a file",
       "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + file + "ext.dtd\"> %p;]><r>&leak;</r>"},
      {"entity in an attribute",
       "<!DOCTYPE r [<!ENTITY leak SYSTEM \"" + file + "secret.txt\">]><r a=\"&leak;\"/>"},
      {"xinclude", "<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + file +
                       "secret.txt\" parse=\"text\"/></r>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CXmlProto doc;
    testing::internal::CaptureStderr();
    doc.set_str(c.xml);  // may load or fail; either way nothing is fetched
    const std::string everything = doc.get_str(0) + doc.get_value("/r", "") +
                                   doc.get_node_str("/r", 1) + doc.get_attr("/r", "a", "");
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(std::string::npos, everything.find("TOPSECRET"));
    EXPECT_EQ(std::string::npos, everything.find("FETCHED"));
    CXmlProto copy(doc);  // the round trip through text fetches nothing either
    EXPECT_EQ(std::string::npos, copy.get_value("/r", "").find("TOPSECRET"));
  }
  EXPECT_EQ(0, server.hits());

  // The server does answer: a real request is counted.
  httplib::Client client("127.0.0.1", server.port());
  ASSERT_TRUE(client.Get("/probe"));
  EXPECT_EQ(1, server.hits());
}

// A billion-laughs document; `use` places the top entity.
std::string Laughs(const std::string& use) {
  std::string dtd = "<!ENTITY l0 \"lollollollollollollollollollol\">";
  for (int i = 1; i <= 12; ++i) {
    std::string refs;
    for (int j = 0; j < 10; ++j) refs += "&l" + std::to_string(i - 1) + ";";
    dtd += "<!ENTITY l" + std::to_string(i) + " \"" + refs + "\">";
  }
  return "<!DOCTYPE r [" + dtd + "]>" + use;
}

// Expanded, these would be tens of gigabytes: the parser's amplification
// limit refuses them and the failure is logged.
TEST(XmlProtoSafety, EntityBombIsRefused) {
  for (const std::string& use : {std::string("<r>&l12;</r>"), std::string("<r a=\"&l12;\"/>"),
                                 std::string("<r><a>&l12;</a><b>&l12;</b></r>")}) {
    SCOPED_TRACE(use);
    CXmlProto doc;
    LogCapture log;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(doc.set_str(Laughs(use)));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ("", doc.get_str(1));
    ASSERT_EQ(1u, log.records().size());
    EXPECT_NE(std::string::npos, log.records()[0].message.find("entity")) << log.text();
  }
}

// Small internal entities are still ordinary XML.
TEST(XmlProtoSafety, InternalEntitiesStillWork) {
  CXmlProto doc;
  ASSERT_TRUE(doc.set_str("<!DOCTYPE r [<!ENTITY co \"Acme &amp; Co\">]><r>&co;</r>"));
  EXPECT_EQ("Acme & Co", doc.get_value("/r", ""));
  EXPECT_EQ("Acme & Co", doc.get_node_str("/r", 1));
}

// The caller's own libxml2 handlers are back in place after every call.
TEST(XmlProtoSafety, CallerErrorHandlersAreRestored) {
  struct Seen {
    static void Structured(void* ctx, xmlErrorPtr) { ++*static_cast<int*>(ctx); }
  };
  int seen = 0;
  xmlSetStructuredErrorFunc(&seen, &Seen::Structured);
  CXmlProto doc;
  EXPECT_FALSE(doc.set_str("<broken"));
  EXPECT_EQ(0, doc.get_count("/["));
  EXPECT_EQ(0, seen);  // our reports did not reach the caller's handler
  EXPECT_EQ(&seen, xmlStructuredErrorContext);
  EXPECT_EQ(&Seen::Structured, xmlStructuredError);
  xmlSetStructuredErrorFunc(nullptr, nullptr);
}

// Objects on different threads: each failed load logs its own message.
TEST(XmlProtoSafety, ThreadsKeepErrorsApart) {
  LogCapture log;
  const int kThreads = 8, kRounds = 50;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kRounds; ++i) {
        CXmlProto doc;
        const std::string value = std::to_string(t * 1000 + i);
        if (!doc.set_str("<r><v>" + value + "</v></r>") || doc.get_value("/r/v", "") != value) ++wrong;
        if (doc.set_str(t % 2 ? "" : "<a></b>")) ++wrong;
        if (doc.get_str(1) != "") ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, wrong);
  const auto records = log.records();
  ASSERT_EQ(static_cast<size_t>(kThreads * kRounds), records.size());
  int empty = 0, mismatch = 0;
  for (const auto& r : records) {
    if (r.message == "read xml faild, error Document is empty.") ++empty;
    if (r.message.find("mismatch") != std::string::npos) ++mismatch;
  }
  EXPECT_EQ(kThreads / 2 * kRounds, empty);
  EXPECT_EQ(kThreads / 2 * kRounds, mismatch);
}

}  // namespace
