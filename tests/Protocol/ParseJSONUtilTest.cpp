// Parsing a text into a record: success, the silent empty text, and the one
// error line for malformed text.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Protocol/JSONStruct/JsonDepth.h"
#include "Protocol/JSONStruct/MsgData.h"
#include "Protocol/JSONStruct/NeboSystemInfo.h"
#include "Protocol/JSONStruct/ParseJSONUtil.h"
#include "support/LogCapture.h"

namespace {

using protocol::TParseJSONStrWithoutRoot;
using testing_support::LogCapture;

std::string Expected(const std::string& text, const std::string& rest) {
  return "Failed to cJSON_Parse( [" + text + "] ). Error info: [" + rest + "].";
}

TEST(ParseJSONStr, FillsTheRecordFromItsOwnObject) {
  LogCapture log;
  protocol::MsgData m;
  EXPECT_TRUE(TParseJSONStrWithoutRoot(m, R"({"code":"0","data":{"accessToken":"t"}} trailing text)"));
  EXPECT_EQ(m.code, "0");
  EXPECT_EQ(m.data.accessToken, "t");

  // A string is read whole: an escaped NUL, which a C string would end at,
  // reads as U+FFFD; an escaped backslash before "u0000" is no such escape.
  protocol::MsgData nul;
  EXPECT_TRUE(TParseJSONStrWithoutRoot(nul, R"({"msg":"a\u0000b","code":"c\\u0000d"})"));
  EXPECT_EQ(nul.msg,
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(nul.code, "c\\u0000d");

  // A root that is not an object fills nothing but is no failure.
  for (const char* text : {"[1,2]", "42", R"("msg")", "null"}) {
    protocol::MsgData other;
    EXPECT_TRUE(TParseJSONStrWithoutRoot(other, text)) << text;
    EXPECT_TRUE(other.m_existItems.empty()) << text;
  }
  EXPECT_TRUE(log.records().empty()) << log.text();
}

// Nesting is measured before parsing: brackets inside strings and after a
// NUL do not count; a text deeper than the bound is refused with one line
// that does not repeat it.
TEST(ParseJSONStr, TextsNestedPastTheBoundAreRefusedUnparsed) {
  const size_t limit = static_cast<size_t>(protocol::kMaxJsonDepth);
  const std::string deep = std::string(limit + 1, '[') + std::string(limit + 1, ']');
  const std::string atBound = std::string(limit, '[') + std::string(limit, ']');
  struct Case {
    const char* name;
    std::string text;
    bool deeper;
  };
  const Case cases[] = {
      {"at the bound", atBound, false},
      {"one past it", deep, true},
      {"objects", "{\"a\":" + std::string(limit, '{') + "}", true},
      {"brackets in a string", "{\"a\":\"" + std::string(200, '[') + "\"}", false},
      {"an escaped quote stays in the string", "[\"\\\"" + std::string(200, '{') + "\"]", false},
      {"unclosed, still counted", std::string(limit + 1, '['), true},
      {"after a NUL", std::string("[]") + '\0' + deep, false},
      {"many shallow", "[[1],[2],[3]]", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.deeper, protocol::JsonDeeperThan(c.text)) << c.name;

  LogCapture log;
  protocol::MsgData m;
  EXPECT_FALSE(TParseJSONStrWithoutRoot(m, "{\"data\":" + deep + "}"));
  EXPECT_EQ(1u, log.matching("nested deeper than").size()) << log.text();
  EXPECT_TRUE(log.matching("Failed to cJSON_Parse").empty());
  EXPECT_EQ(nullptr, protocol::ParseJsonText(deep));
}

TEST(ParseJSONStr, EmptyTextFailsSilently) {
  LogCapture log;
  protocol::MsgData m;
  m.msg = "kept";
  EXPECT_FALSE(TParseJSONStrWithoutRoot(m, ""));
  EXPECT_EQ(m.msg, "kept");
  EXPECT_TRUE(log.records().empty()) << log.text();
}

struct MalformedCase {
  std::string text;
  std::string rest;  // where cJSON stopped
};

TEST(ParseJSONStr, MalformedTextLogsOnceAndLeavesTheRecord) {
  const std::vector<MalformedCase> cases = {
      {R"({"msg":"a")", ""},  // closing brace missing: stopped at the end
      {R"({"msg": x})", "x}"},
      {R"({"msg":"a",})", ""},  // cJSON reports the end here
      {"nonsense", "nonsense"},
      {" ", ""},
      {R"({"%s%n%d":)", ""},                         // outside text is never a format
      {std::string("{\"msg\":\"a\0b\"}", 13), "a"},  // parsing ends at the NUL
      {R"({"a":"\u0000","msg": x})", "x}"},          // the rest as given, the escape unchanged
  };
  for (const MalformedCase& c : cases) {
    LogCapture log;
    protocol::MsgData m;
    m.msg = "kept";
    EXPECT_FALSE(TParseJSONStrWithoutRoot(m, c.text)) << c.text;
    EXPECT_EQ(m.msg, "kept");
    EXPECT_TRUE(m.m_existItems.empty());
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u) << c.text;
    EXPECT_EQ(records[0].level, "ERROR");
    EXPECT_EQ(records[0].message, Expected(c.text.c_str(), c.rest));
  }
}

TEST(ParseJSONStr, ErrorLocationNamesTheHeaderAndTheInstance) {
  LogCapture log;
  protocol::NeboSystemInfo n;
  EXPECT_FALSE(TParseJSONStrWithoutRoot(n, "{"));
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].file.find("Protocol/JSONStruct/ParseJSONUtil"), std::string::npos) << records[0].file;
  EXPECT_EQ(records[0].shortFile, "ParseJSONUtil.h");
  const std::string signature = records[0].className + "::" + records[0].function;
  EXPECT_NE(signature.find("TParseJSONStrWithoutRoot"), std::string::npos) << signature;
  EXPECT_GT(records[0].line, 0);
}

// The logged rest comes from this parse's own error position, not cJSON's
// process-wide one: failing parses on other threads (here a tight loop that
// keeps overwriting it) never change what is logged.
TEST(ParseJSONStr, ConcurrentFailuresLogTheirOwnRest) {
  LogCapture log;
  std::atomic<bool> done{false};
  std::thread noise([&done] {
    while (!done.load()) cJSON_Delete(cJSON_Parse("noise"));
  });
  const std::vector<std::string> texts = {"first-bad-text", R"({"msg": second})"};
  std::vector<std::thread> threads;
  for (const std::string& text : texts) {
    threads.emplace_back([&text] {
      for (int i = 0; i < 500; ++i) {
        protocol::MsgData m;
        TParseJSONStrWithoutRoot(m, text);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  done = true;
  noise.join();
  const auto records = log.records();
  EXPECT_EQ(records.size(), 1000u);
  for (const auto& r : records) {
    if (r.message != Expected(texts[0], "first-bad-text") && r.message != Expected(texts[1], "second}")) {
      ADD_FAILURE() << r.message;
      break;
    }
  }
}

}  // namespace
