// Written bodies, as the upload task prints them, read back by Python's json
// module: valid JSON with the members in the records' order and the values
// that were put in.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JsonTestSupport.h"
#include "Protocol/JSONStruct/EnableUpLoadSystemData.h"
#include "Protocol/JSONStruct/MsgData.h"
#include "Protocol/JSONStruct/NeboSystemInfo.h"
#include "Protocol/JSONStruct/UploadSystemInfo.h"

namespace {

using json_testing::PrintOwned;
using json_testing::ReadBack;
using Lines = std::vector<std::string>;

std::string Str(const std::string& path, const std::string& ascii) { return path + "\ts\t\"" + ascii + "\""; }

TEST(WriteBody, UploadSystemInfoInRecordOrder) {
  protocol::UploadSystemInfo u;
  u.appName = "Korvex 5800";
  u.attributes.m_attributes = {{"view", "open"}, {"Layout", "4x4"}};
  u.dataSourceId = "ds-1";
  u.eventName = "preview";
  u.eventType = "CUSTOM";
  u.timestamp = 1766416476123.0;
  const std::string body = PrintOwned(u.toJSON());
  EXPECT_EQ(body.find("uploadSystemInfo"), std::string::npos) << "no root key in a body";
  // These nine lines are the whole body, so an extra, missing or misplaced member fails.
  EXPECT_EQ(ReadBack(body), (Lines{
                                "\to\t",
                                Str("/appName", "Korvex 5800"),
                                "/attributes\to\t",
                                Str("/attributes/Layout", "4x4"),  // byte order: 'L' < 'v'
                                Str("/attributes/view", "open"),
                                Str("/dataSourceId", "ds-1"),
                                Str("/eventName", "preview"),
                                Str("/eventType", "CUSTOM"),
                                "/timestamp\tn\t1766416476123",
                            }));
}

TEST(WriteBody, AttributesSkipEmptyEntriesAndKeepByteOrder) {
  protocol::UploadSystemInfo u;
  u.attributes.m_attributes = {{"", "no name"}, {"no value", ""},  {"b", "2"},
                               {"B", "1"},      {"\xc3\xa9", "3"}, {"a", "x"}};
  Lines lines = ReadBack(PrintOwned(u.toJSON()));
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(Lines(lines.begin() + 2, lines.begin() + 7),
            (Lines{"/attributes\to\t", Str("/attributes/B", "1"), Str("/attributes/a", "x"), Str("/attributes/b", "2"),
                   Str("/attributes/\\u00e9", "3")}));

  u.attributes.m_attributes.clear();
  lines = ReadBack(PrintOwned(u.toJSON()));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[2], "/attributes\to\t");
  EXPECT_EQ(lines[3], Str("/dataSourceId", ""));
}

TEST(WriteBody, TextThatNeedsEscapingReadsBackUnchanged) {
  protocol::UploadSystemInfo u;
  u.appName = "quote \" backslash \\ slash / nl \n tab \t ctl \x01 del \x7f e \xc3\xa9 cjk \xe4\xb8\xad";
  u.attributes.m_attributes = {{"key \"q\"\n", "v\\"}};
  const Lines lines = ReadBack(PrintOwned(u.toJSON()));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1],
            Str("/appName", R"(quote \" backslash \\ slash / nl \n tab \t ctl \u0001 del \u007f e \u00e9 cjk \u4e2d)"));
  EXPECT_EQ(lines[3], Str(R"(/attributes/key \"q\"\n)", R"(v\\)"));
}

// readBack includes the type letter because a value JSON cannot hold changes type, from n to z.
struct NumberCase {
  double value;
  const char* readBack;  // Python's reading of what cJSON printed
};

TEST(WriteBody, NumbersAsCJSONPrintsThem) {
  const std::vector<NumberCase> cases = {
      {1766416476123.0, "n\t1766416476123"},  // whole milliseconds: plain digits
      {0, "n\t0"},
      {-1, "n\t-1"},
      {2147483648.0, "n\t2147483648"},              // beyond cJSON's int
      {1000000000000001.0, "n\t1000000000000001"},  // 15 digits lose it: 17

      {1.5, "n\t1.5"},
      {0.1, "n\t0.1"},
      {1e300, "n\t1e+300"},
      // Not representable in JSON: cJSON writes null, so the body stays valid.
      {std::numeric_limits<double>::quiet_NaN(), "z\t"},
      {std::numeric_limits<double>::infinity(), "z\t"},
  };
  for (const NumberCase& c : cases) {
    protocol::UploadSystemInfo u;
    u.timestamp = c.value;
    const Lines lines = ReadBack(PrintOwned(u.toJSON()));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), std::string("/timestamp\t") + c.readBack) << c.value;
  }
}

// Each text joins a prefix of its member with the index, so swapped members or records show.
// createTime takes only the first digit of the index to keep its length: record 10 ends in :01, as
// record 1 does.
protocol::EventDatas Record(int i) {
  protocol::EventDatas e;
  const std::string n = std::to_string(i);
  e.id = "id" + n;
  e.projectName = "pn" + n;
  e.createTime = "2026-12-22 15:00:0" + n.substr(0, 1);
  e.mainModule = "mm" + n;
  e.subModule = "sm" + n;
  e.primaryFunction = "pf" + n;
  e.secondaryFunction = "sf" + n;
  e.action = "ac" + n;
  e.stayTime = "st" + n;
  return e;
}

TEST(WriteBody, NeboSystemInfoWritesItsRecordsInOrder) {
  // Zero records must still give the "/data" line of an empty array. Eleven bring in index 10,
  // which has to follow 9 and not 1, as it would if sorted as text.
  for (int count : {0, 1, 11}) {
    protocol::NeboSystemInfo n;
    n.projectId = "5800-md-001";
    for (int i = 0; i < count; ++i) n.data.push_back(Record(i));

    Lines expected = {"\to\t", Str("/projectId", "5800-md-001"), "/data\ta\t"};
    for (int i = 0; i < count; ++i) {
      // Record gives equal texts for equal indexes, so the expected lines are built without
      // looking at the list being printed.
      const protocol::EventDatas e = Record(i);
      const std::string p = "/data/" + std::to_string(i);
      expected.push_back(p + "\to\t");
      expected.push_back(Str(p + "/id", e.id));
      expected.push_back(Str(p + "/projectName", e.projectName));
      expected.push_back(Str(p + "/createTime", e.createTime));
      expected.push_back(Str(p + "/mainModule", e.mainModule));
      expected.push_back(Str(p + "/subModule", e.subModule));
      expected.push_back(Str(p + "/primaryFunction", e.primaryFunction));
      expected.push_back(Str(p + "/secondaryFunction", e.secondaryFunction));
      expected.push_back(Str(p + "/action", e.action));
      expected.push_back(Str(p + "/stayTime", e.stayTime));
    }
    EXPECT_EQ(ReadBack(PrintOwned(n.toJSON())), expected) << count << " records";
  }
}

TEST(WriteBody, ReceivedRecordsWriteTheirMembersToo) {
  protocol::MsgData m;
  m.msg = "ok";
  m.code = "0";
  m.data.accessToken = "tok";
  m.data.expireTime = 7200;
  EXPECT_EQ(ReadBack(PrintOwned(m.toJSON())), (Lines{"\to\t", Str("/msg", "ok"), Str("/code", "0"), "/data\to\t",
                                                     Str("/data/accessToken", "tok"), "/data/expireTime\tn\t7200"}));

  protocol::EnableUpLoadSystemData e;
  for (bool flag : {false, true}) {
    e.UpLoadSystemDataCfg.enableUpLoadSystemInfo = flag;
    EXPECT_EQ(ReadBack(PrintOwned(e.toJSON())),
              (Lines{"\to\t", "/UpLoadSystemDataCfg\to\t",
                     std::string("/UpLoadSystemDataCfg/enableUpLoadSystemInfo\tb\t") + (flag ? "true" : "false")}));
  }
}

}  // namespace
