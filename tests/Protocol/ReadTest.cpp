// Reading records from parsed JSON: case-insensitive keys, values of another
// type, the found-key bookkeeping, lists emptied before they are filled, and
// the enable switch.

#include <map>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "JsonTestSupport.h"
#include "Protocol/JSONStruct/EnableUpLoadSystemData.h"
#include "Protocol/JSONStruct/MsgData.h"
#include "Protocol/JSONStruct/NeboSystemInfo.h"
#include "Protocol/JSONStruct/UploadSystemInfo.h"

namespace {

using json_testing::Parse;
using json_testing::Tree;
using Names = std::unordered_set<std::string>;

// Feeds short JSON texts through a record's fromJSON, then checks the record's members and its set
// of found keys. Read parses the text into a local tree and lends the record a bare pointer; the
// tree is gone when Read returns, so the checks see only what the record itself kept. Read does
// not reset the record, which lets a test preset members or parse twice into one record to see
// what a parse leaves alone. Table-driven tests build a fresh record for each row, so no row
// inherits state from the one before.
template <class T>
void Read(T& record, const std::string& text) {
  Tree tree = Parse(text);
  record.fromJSON(tree.get());
}

TEST(ReadRecord, TokenReplyFillsEnvelopeAndPayload) {
  protocol::MsgData m;
  Read(m, R"({"code":"0","msg":"success","data":{"accessToken":"abc","expireTime":7200}})");
  EXPECT_EQ(m.code, "0");
  EXPECT_EQ(m.msg, "success");
  EXPECT_EQ(m.data.accessToken, "abc");
  EXPECT_EQ(m.data.expireTime, 7200);
  // The sets are compared whole, so an extra key fails as well as a missing one. Each level keeps
  // its own set: keys of the nested object are listed in data, not in the envelope.
  EXPECT_EQ(m.m_existItems, (Names{"code", "msg", "data"}));
  EXPECT_EQ(m.data.m_existItems, (Names{"accessToken", "expireTime"}));

  protocol::MsgData without;
  Read(without, R"({"code":"401","msg":"denied","data":{"expireTime":0}})");
  EXPECT_EQ(without.data.accessToken, "");
  // The set tells a zero that was sent from a member that was not: expireTime is 0 and listed,
  // accessToken is empty and not listed.
  EXPECT_EQ(without.data.m_existItems, Names{"expireTime"});
}

TEST(ReadRecord, KeysMatchWithoutRegardToCase) {
  protocol::MsgData m;
  Read(m, R"({"MSG":"a","Code":"1","DATA":{"ACCESSTOKEN":"tok","expiretime":5}})");
  EXPECT_EQ(m.msg, "a");
  EXPECT_EQ(m.code, "1");
  EXPECT_EQ(m.data.accessToken, "tok");
  EXPECT_EQ(m.data.expireTime, 5);
  // Recorded as the record spells them.
  EXPECT_EQ(m.m_existItems, (Names{"msg", "code", "data"}));
  EXPECT_EQ(m.data.m_existItems, (Names{"accessToken", "expireTime"}));

  // Both keys match msg once case is ignored; the one standing first in the text wins.
  protocol::MsgData first;
  Read(first, R"({"msg":"first","MSG":"second"})");
  EXPECT_EQ(first.msg, "first");
}

// One JSON value is read into a text member and a number member at once. No row expects a
// conversion: "200" gives the text and 0, while 200 gives an empty text and the number.
struct TypeCase {
  const char* json;  // the value of "code" and of "expireTime"
  std::string code;
  double expireTime;
};

TEST(ReadRecord, ValuesOfAnotherTypeReadAsEmptyOrZero) {
  const std::vector<TypeCase> cases = {
      {R"("200")", "200", 0}, {"200", "", 200}, {"-1.5", "", -1.5}, {"true", "", 0},
      {"false", "", 0},       {"null", "", 0},  {"{}", "", 0},      {R"(["x"])", "", 0},
  };
  for (const TypeCase& c : cases) {
    protocol::MsgData m;
    m.code = "preset";
    m.data.expireTime = 99;
    Read(m, std::string(R"({"code":)") + c.json + R"(,"data":{"expireTime":)" + c.json + "}}");
    EXPECT_EQ(m.code, c.code) << c.json;
    EXPECT_EQ(m.data.expireTime, c.expireTime) << c.json;
    EXPECT_EQ(m.m_existItems, (Names{"code", "data"})) << c.json;
  }
}

TEST(ReadRecord, MissingKeysAndNullObjectLeaveMembersUnchanged) {
  protocol::UploadSystemInfo u;
  u.appName = "app";
  u.timestamp = 1;
  u.attributes.m_attributes = {{"k", "v"}};
  // A null object must be accepted and change nothing, the set of found keys included: that set
  // later holds eventName alone.
  u.fromJSON(nullptr);
  Read(u, R"({"eventName":"ev"})");
  EXPECT_EQ(u.appName, "app");
  EXPECT_EQ(u.eventName, "ev");
  EXPECT_EQ(u.timestamp, 1);
  EXPECT_EQ(u.m_existItems, Names{"eventName"});

  // Only a missing object spares the list. An object that merely lacks "data" empties it, as
  // ListIsEmptiedThenFilledInOrder checks.
  protocol::NeboSystemInfo n;
  n.data.resize(2);
  n.fromJSON(nullptr);  // no object at all: the list stays too
  EXPECT_EQ(n.data.size(), 2u);
}

TEST(ReadRecord, FoundKeysAccumulateOverParses) {
  protocol::UploadSystemInfo u;
  Read(u, R"({"appName":"a","timestamp":1})");
  Read(u, R"({"APPNAME":"b","eventType":"CUSTOM"})");
  EXPECT_EQ(u.m_existItems, (Names{"appName", "timestamp", "eventType"}));

  // "attributes" counts as found although the attributes read nothing.
  u.attributes.m_attributes = {{"k", "v"}};
  Read(u, R"({"attributes":{"x":"y"},"dataSourceId":"d","eventName":"e"})");
  EXPECT_EQ(u.m_existItems, (Names{"appName", "attributes", "dataSourceId", "eventName", "eventType", "timestamp"}));
  EXPECT_EQ(u.attributes.m_attributes, (std::map<std::string, std::string>{{"k", "v"}}));
  EXPECT_TRUE(u.attributes.m_existItems.empty());
}

// The length of ids is also the expected length of the list. An empty string stands for an element
// that was added but had no id to read.
struct ListCase {
  const char* name;
  const char* json;
  std::vector<std::string> ids;
};

TEST(ReadRecord, ListIsEmptiedThenFilledInOrder) {
  const std::vector<ListCase> cases = {
      {"array of three", R"({"projectId":"p","data":[{"id":"a"},{"ID":"b"},{"id":"c"}]})", {"a", "b", "c"}},
      {"empty array", R"({"data":[]})", {}},
      {"no data member", R"({"projectId":"p"})", {}},
      {"data not an array", R"({"data":"text"})", {}},
      // Each child counts, as cJSON holds an object's members as children.
      {"data an object", R"({"data":{"x":{"id":"a"},"y":{"id":"b"}}})", {"a", "b"}},
      {"elements not objects", R"({"data":[1,"s",null]})", {"", "", ""}},
  };
  for (const ListCase& c : cases) {
    protocol::NeboSystemInfo n;
    // Four old elements are more than any row yields, so leftovers would show in the length, and
    // "old" would show at the front if new elements were appended.
    n.data.resize(4);
    n.data[0].id = "old";
    Read(n, c.json);
    std::vector<std::string> ids;
    for (const protocol::EventDatas& e : n.data) ids.push_back(e.id);
    EXPECT_EQ(ids, c.ids) << c.name;
  }
}

TEST(ReadRecord, ListElementsReadAllNineMembers) {
  protocol::NeboSystemInfo n;
  Read(n, R"({"projectId":"5800-md-001","data":[{"id":"1","projectName":"pn","createTime":"t",
              "mainModule":"mm","subModule":"sm","primaryFunction":"pf","secondaryFunction":"sf",
              "action":"ac","stayTime":"st"}]})");
  ASSERT_EQ(n.data.size(), 1u);
  const protocol::EventDatas& e = n.data[0];
  EXPECT_EQ((std::vector<std::string>{e.id, e.projectName, e.createTime, e.mainModule, e.subModule, e.primaryFunction,
                                      e.secondaryFunction, e.action, e.stayTime}),
            (std::vector<std::string>{"1", "pn", "t", "mm", "sm", "pf", "sf", "ac", "st"}));
  EXPECT_EQ(e.m_existItems.size(), 9u);
  EXPECT_EQ(n.m_existItems, (Names{"projectId", "data"}));
}

// In rows that carry the member, preset is the opposite of expected, so a flag left untouched
// fails. In rows without it the two are equal.
struct SwitchCase {
  const char* json;
  bool preset;
  bool expected;
};

// cJSON's parser gives a JSON true the integer value 1, so true and 1 both switch the flag on,
// while 2 and the texts "1" and "true" switch it off.
TEST(ReadRecord, EnableSwitchIsTrueOnlyForIntegerOne) {
  const std::vector<SwitchCase> cases = {
      {R"({"UpLoadSystemDataCfg":{"enableUpLoadSystemInfo":true}})", false, true},
      {R"({"UpLoadSystemDataCfg":{"enableUpLoadSystemInfo":1}})", false, true},
      {R"({"uploadsystemdatacfg":{"ENABLEUPLOADSYSTEMINFO":true}})", false, true},
      {R"({"UpLoadSystemDataCfg":{"enableUpLoadSystemInfo":false}})", true, false},
      {R"({"UpLoadSystemDataCfg":{"enableUpLoadSystemInfo":2}})", true, false},
      {R"({"UpLoadSystemDataCfg":{"enableUpLoadSystemInfo":0}})", true, false},
      {R"({"UpLoadSystemDataCfg":{"enableUpLoadSystemInfo":"1"}})", true, false},
      {R"({"UpLoadSystemDataCfg":{"enableUpLoadSystemInfo":"true"}})", true, false},
      {R"({"UpLoadSystemDataCfg":{"enableUpLoadSystemInfo":null}})", true, false},
      // Absent member or configuration: the flag keeps what it held.
      {R"({"UpLoadSystemDataCfg":{}})", false, false},
      {R"({"UpLoadSystemDataCfg":{}})", true, true},
      {R"({"other":1})", true, true},
  };
  for (const SwitchCase& c : cases) {
    protocol::EnableUpLoadSystemData e;
    e.UpLoadSystemDataCfg.enableUpLoadSystemInfo = c.preset;
    // As the communication layer reaches it: through the virtual fromJSON.
    protocol::IJSONStruct& record = e;
    Tree tree = Parse(c.json);
    record.fromJSON(tree.get());
    EXPECT_EQ(e.UpLoadSystemDataCfg.enableUpLoadSystemInfo, c.expected) << c.json;
    // Unlike the other records read here, this one and its configuration list no found keys, even
    // in rows where both were read.
    EXPECT_TRUE(e.m_existItems.empty()) << c.json;
    EXPECT_TRUE(e.UpLoadSystemDataCfg.m_existItems.empty()) << c.json;
  }
}

TEST(ReadRecord, WrittenRecordsReadBackEqual) {
  protocol::UploadSystemInfo u;
  u.appName = "Korvex 5800";
  u.dataSourceId = "d";
  u.eventName = "e";
  u.eventType = "CUSTOM";
  u.timestamp = 1766416476123.0;
  Tree tree(u.toJSON());
  protocol::UploadSystemInfo u2;
  u2.fromJSON(tree.get());
  // The attributes are left out of the comparison because reading does not fill them.
  EXPECT_EQ(std::tie(u2.appName, u2.dataSourceId, u2.eventName, u2.eventType, u2.timestamp),
            std::tie(u.appName, u.dataSourceId, u.eventName, u.eventType, u.timestamp));

  protocol::NeboSystemInfo n;
  n.projectId = "p";
  n.data.resize(3);
  // Only the last element has a text, so finding it at index 2 shows that the two blank elements
  // before it were written and read as elements too.
  n.data[2].stayTime = "12";
  tree.reset(n.toJSON());
  protocol::NeboSystemInfo n2;
  n2.fromJSON(tree.get());
  ASSERT_EQ(n2.data.size(), 3u);
  EXPECT_EQ(n2.data[2].stayTime, "12");
}

}  // namespace
