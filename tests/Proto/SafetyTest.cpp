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
#include "support/Sanitizer.h"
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
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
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
  testing_support::WriteFile(dir.path() + "ext.dtd", "<!ENTITY leak SYSTEM \"file://" + dir.path() + "secret.txt\">");
  const std::string file = "file://" + dir.path();

  const struct {
    const char* name;
    std::string xml;
  } cases[] = {
      {"external subset over http", "<!DOCTYPE r SYSTEM \"" + server.url("/r.dtd") + "\"><r>&leak;</r>"},
      {"external subset from a file", "<!DOCTYPE r SYSTEM \"" + file + "ext.dtd\"><r>&leak;</r>"},
      {"external entity from a file", "<!DOCTYPE r [<!ENTITY leak SYSTEM \"" + file + "secret.txt\">]><r>&leak;</r>"},
      {"external entity over http", "<!DOCTYPE r [<!ENTITY leak SYSTEM \"" + server.url("/e") + "\">]><r>&leak;</r>"},
      {"parameter entity over http",
       "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + server.url("/p.dtd") + "\"> %p;]><r>&leak;</r>"},
      {"parameter entity from a file", "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + file + "ext.dtd\"> %p;]><r>&leak;</r>"},
      {"entity in an attribute", "<!DOCTYPE r [<!ENTITY leak SYSTEM \"" + file + "secret.txt\">]><r a=\"&leak;\"/>"},
      {"xinclude", "<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + file +
                       "secret.txt\" parse=\"text\"/></r>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CXmlProto doc;
    testing::internal::CaptureStderr();
    doc.set_str(c.xml);  // may load or fail; either way nothing is fetched
    const std::string everything =
        doc.get_str(0) + doc.get_value("/r", "") + doc.get_node_str("/r", 1) + doc.get_attr("/r", "a", "");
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
  for (const std::string& use :
       {std::string("<r>&l12;</r>"), std::string("<r a=\"&l12;\"/>"), std::string("<r><a>&l12;</a><b>&l12;</b></r>")}) {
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

// `count` references to one entity of `size` bytes, placed by `use`
// ("%" stands for the references).
std::string ManyReferences(size_t size, int count, const std::string& use, const std::string& entityText = "") {
  std::string refs;
  for (int i = 0; i < count; ++i) refs += "&big;";
  std::string body = use;
  body.replace(body.find('%'), 1, refs);
  const std::string text = entityText.empty() ? std::string(size, 'x') : entityText;
  return "<!DOCTYPE r [<!ENTITY big \"" + text + "\">]>" + body;
}

// One large entity referenced a few thousand times passes libxml2's own
// amplification check, which counts entities rather than bytes; read, it
// would cost hundreds of megabytes and a minute. The load counts the
// expanded text and refuses the file at once.
TEST(XmlProtoSafety, LargeEntityExpansionIsRefused) {
  const std::string nested = "<!DOCTYPE r [<!ENTITY e1 \"" + std::string(100000, 'x') + "\">" +
                             "<!ENTITY e2 \"&e1;&e1;&e1;&e1;&e1;&e1;&e1;&e1;&e1;&e1;\">]><r><v>" +
                             [] {
                               std::string refs;
                               for (int i = 0; i < 200; ++i) refs += "&e2;";
                               return refs;
                             }() +
                             "</v></r>";
  const struct {
    const char* name;
    std::string xml;
  } cases[] = {
      {"100 KB entity in text, 4000 times", ManyReferences(100000, 4000, "<r><v>%</v></r>")},
      {"100 KB entity in an attribute, 4000 times", ManyReferences(100000, 4000, "<r><v a=\"%\"/></r>")},
      {"entity holding elements, 4000 times",
       ManyReferences(0, 4000, "<r><v>%</v></r>",
                      "<a k='" + std::string(50000, 'k') + "'>" + std::string(50000, 'y') + "</a>")},
      {"nested entities, 200 times", nested},
      {"just above the bound", ManyReferences(1024, 1025, "<r><v>%</v></r>")},
  };
  testing_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::WriteFile(dir.path() + "setup.xml", c.xml);
    const std::string text = testing_support::ReadFile(dir.path() + "setup.xml");
    CXmlProto doc;
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(doc.set_str(text));
    EXPECT_EQ(-1, doc.get_int("/r/v", -1));
    EXPECT_EQ("", doc.get_node_str("/r", 1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ASSERT_EQ(1u, log.records().size());
    EXPECT_NE(std::string::npos, log.records()[0].message.find("entity")) << log.text();
  }
}

// Up to the bound (1 MiB in all), references expand as usual.
TEST(XmlProtoSafety, ExpansionWithinBoundLoads) {
  CXmlProto doc;
  ASSERT_TRUE(doc.set_str(ManyReferences(1024, 1023, "<r><v>%</v><w a=\"&big;\"/></r>")));
  EXPECT_EQ(std::string(1024 * 1023, 'x'), doc.get_value("/r/v", ""));
  EXPECT_EQ(std::string(1024, 'x'), doc.get_attr("/r/w", "a", ""));
}

// An appended document's entity references are inlined: they read as they
// did in their own document whatever the receiving one declares (a 100 KB
// entity of the same name would also make 4000 references far too large),
// and the result still loads as text.
TEST(XmlProtoSafety, AppendInlinesEntities) {
  const struct {
    const char* name;
    std::string target;
  } cases[] = {
      {"target declares nothing", "<r><v/></r>"},
      {"target declares the name, larger", ManyReferences(100000, 1, "<r><v>%</v></r>")},
  };
  std::string refs;
  for (int i = 0; i < 4000; ++i) refs += "&big;";
  CXmlProto source;
  ASSERT_TRUE(
      source.set_str("<!DOCTYPE x [<!ENTITY big \"y\"><!ENTITY m \"<b k='&big;'>in</b>&big;out\">]>"
                     "<x a=\"&big;!\">" +
                     refs + "&m;</x>"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CXmlProto target;
    ASSERT_TRUE(target.set_str(c.target));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(target.append_proto("/r/v", &source));
    const std::string expected = std::string(4000, 'y') + "yout";
    EXPECT_EQ(expected, source.get_value("/x", ""));
    EXPECT_EQ(expected, target.get_value("/r/v/x", ""));
    EXPECT_EQ("y!", target.get_attr("/r/v/x", "a", ""));
    EXPECT_EQ("y", target.get_attr("/r/v/x/b", "k", ""));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    CXmlProto copy(target);
    EXPECT_EQ(expected, copy.get_value("/r/v/x", ""));
  }
}

// A million references to a one-byte entity stay within the bound; reading
// them once took libxml2 eleven seconds (each piece was joined by rescanning
// the text so far). A read is linear now.
TEST(XmlProtoSafety, ManyReferencesReadQuickly) {
  const int kRefs = 1000000;
  CXmlProto doc;
  std::string refs;
  for (int i = 0; i < kRefs; ++i) refs += "&y;";
  ASSERT_TRUE(doc.set_str("<!DOCTYPE r [<!ENTITY y \"y\">]><r><v>" + refs + "</v><w a=\"" + refs.substr(0, 3 * 40000) +
                          "\"/></r>"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(std::string(kRefs, 'y'), doc.get_value("/r/v", ""));
  EXPECT_EQ(std::string(40000, 'y'), doc.get_attr("/r/w", "a", ""));
#if !CML_TEST_SANITIZED
  // Coarse: the quadratic read took many times this; sanitizers slow every
  // build too much for any bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
#else
  (void)start;
#endif
}

// Small internal entities are still ordinary XML, in text and attributes;
// declared attribute defaults are read as before.
TEST(XmlProtoSafety, InternalEntitiesStillWork) {
  CXmlProto doc;
  ASSERT_TRUE(
      doc.set_str("<!DOCTYPE r [<!ENTITY co \"Acme &amp; Co\"><!ENTITY mixed \"<b>in</b>out\">"
                  "<!ENTITY outer \"[&co;]\"><!ATTLIST a d CDATA \"dv\">]>"
                  "<r><t>&co;</t><m>&mixed;</m><n>&outer;</n><a k=\"&outer;!\"/></r>"));
  EXPECT_EQ("Acme & Co", doc.get_value("/r/t", ""));
  EXPECT_EQ("Acme & Co", doc.get_node_str("/r/t", 1));
  EXPECT_EQ("out", doc.get_value("/r/m", ""));  // elements inside an entity are not text of it
  EXPECT_EQ("[Acme & Co]", doc.get_value("/r/n", ""));
  EXPECT_EQ("[Acme & Co]!", doc.get_attr("/r/a", "k", ""));
  EXPECT_EQ("dv", doc.get_attr("/r/a", "d", ""));
  EXPECT_EQ("none", doc.get_attr("/r/a", "z", "none"));
}

// The caller's own libxml2 handlers are back in place after every call.
TEST(XmlProtoSafety, CallerErrorHandlersAreRestored) {
  struct Seen {
    static void Structured(void* ctx, xmlErrorPtr) { ++*static_cast<int*>(ctx); }
    static void Generic(void* ctx, const char*, ...) { ++*static_cast<int*>(ctx); }
  };
  int seen = 0;
  xmlSetStructuredErrorFunc(&seen, &Seen::Structured);
  xmlSetGenericErrorFunc(&seen, &Seen::Generic);
  CXmlProto doc;
  EXPECT_FALSE(doc.set_str("<broken"));
  EXPECT_EQ(0, doc.get_count("/["));
  EXPECT_EQ(0, doc.get_count("nosuch(/r)"));  // reported through the generic handler
  EXPECT_EQ(0, seen);                         // our reports did not reach the caller's handlers
  EXPECT_EQ(&seen, xmlStructuredErrorContext);
  EXPECT_EQ(&Seen::Structured, xmlStructuredError);
  EXPECT_EQ(&seen, xmlGenericErrorContext);
  EXPECT_EQ(&Seen::Generic, xmlGenericError);
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  xmlSetGenericErrorFunc(nullptr, nullptr);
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
