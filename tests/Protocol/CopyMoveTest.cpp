// Copies and moves of every record keep the filter (a virtual base),
// m_existItems and all members.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "JsonTestSupport.h"
#include "Protocol/JSONStruct/EnableUpLoadSystemData.h"
#include "Protocol/JSONStruct/MsgData.h"
#include "Protocol/JSONStruct/NeboSystemInfo.h"
#include "Protocol/JSONStruct/UploadSystemInfo.h"

namespace {

using json_testing::Parse;
using json_testing::PrintOwned;

// A record with every member, m_existItems and a non-default filter set.
template <class T>
T Filled();

template <class T>
T FromText(const char* text) {
  // The parsed tree is a temporary, gone once the fromJSON statement ends, so the returned record
  // has to stand without it.
  T record;
  record.fromJSON(Parse(text).get());
  return record;
}

// Mode 1 writes only listed names, so the record's filtered text shows just `kept`. The second
// entry matches no member: a copy that lost it would still write the same text, and only the item
// list in State would show the difference.
template <class T>
void SetFilter(T& record, const char* kept) {
  record.m_ignoreMode = 1;
  record.m_ignoreItems = {kept, "unused"};
}

template <>
protocol::Attributes Filled() {
  protocol::Attributes a;
  a.m_attributes = {{"a", "1"}, {"b", "2"}};
  a.m_existItems = {"a"};  // nothing fills it; set by hand to see it travel
  SetFilter(a, "a");
  return a;
}

template <>
protocol::UploadSystemInfo Filled() {
  auto u = FromText<protocol::UploadSystemInfo>(
      R"({"appName":"a","attributes":{},"dataSourceId":"d","eventName":"e","eventType":"t","timestamp":5})");
  // The empty object in the text gets "attributes" among the found keys; the content comes from
  // here, with a filter and found keys of its own.
  u.attributes = Filled<protocol::Attributes>();
  SetFilter(u, "attributes");
  return u;
}

template <>
protocol::EventDatas Filled() {
  auto e = FromText<protocol::EventDatas>(
      R"({"id":"1","projectName":"2","createTime":"3","mainModule":"4","subModule":"5",
          "primaryFunction":"6","secondaryFunction":"7","action":"8","stayTime":"9"})");
  SetFilter(e, "stayTime");
  return e;
}

template <>
protocol::NeboSystemInfo Filled() {
  auto n = FromText<protocol::NeboSystemInfo>(R"({"projectId":"p","data":[{"id":"x"}]})");
  // The list ends up with two elements that differ in their filters: the parsed one writes all its
  // members, this one only stayTime.
  n.data.push_back(Filled<protocol::EventDatas>());
  SetFilter(n, "data");
  return n;
}

template <>
protocol::Data Filled() {
  auto d = FromText<protocol::Data>(R"({"accessToken":"t","expireTime":60})");
  SetFilter(d, "accessToken");
  return d;
}

template <>
protocol::MsgData Filled() {
  auto m = FromText<protocol::MsgData>(R"({"msg":"m","code":"c","data":{}})");
  m.data = Filled<protocol::Data>();
  SetFilter(m, "data");
  return m;
}

template <>
protocol::EnableUpLoadSystemInfo Filled() {
  protocol::EnableUpLoadSystemInfo i;
  i.enableUpLoadSystemInfo = true;
  i.m_existItems = {"enableUpLoadSystemInfo"};
  SetFilter(i, "enableUpLoadSystemInfo");
  return i;
}

template <>
protocol::EnableUpLoadSystemData Filled() {
  protocol::EnableUpLoadSystemData e;
  e.UpLoadSystemDataCfg = Filled<protocol::EnableUpLoadSystemInfo>();
  e.m_existItems = {"UpLoadSystemDataCfg"};
  SetFilter(e, "UpLoadSystemDataCfg");
  return e;
}

// What a record carries: its text as written with its filter and without,
// its filter and its found keys.
template <class T>
std::string State(T record) {
  std::string out = PrintOwned(record.toJSON());
  out += "|mode " + std::to_string(record.m_ignoreMode) + " items";
  for (const std::string& item : record.m_ignoreItems) out += " " + item;
  // Sorted, so the text does not depend on the order in which m_existItems yields its names.
  std::vector<std::string> found(record.m_existItems.begin(), record.m_existItems.end());
  std::sort(found.begin(), found.end());
  out += "|found";
  for (const std::string& name : found) out += " " + name;
  // Has to follow the first print: this by-value copy loses its filter here, and the members it
  // hid show up in the second print. Nested records keep theirs, so for UploadSystemInfo the
  // attribute "b" is in neither text, while the run for Attributes itself shows it after "|all".
  static_cast<protocol::SerializationIgnoreItemFeatures&>(record) = {};
  return out + "|all " + PrintOwned(record.toJSON());
}

template <class T>
class RecordCopy : public testing::Test {};

using Records = testing::Types<protocol::Attributes, protocol::UploadSystemInfo, protocol::EventDatas,
                               protocol::NeboSystemInfo, protocol::Data, protocol::MsgData,
                               protocol::EnableUpLoadSystemInfo, protocol::EnableUpLoadSystemData>;
// A type added to Records needs its own Filled specialization, since the primary template has no
// body.
TYPED_TEST_SUITE(RecordCopy, Records);

TYPED_TEST(RecordCopy, KeepsFilterFoundKeysAndMembers) {
  const TypeParam original = Filled<TypeParam>();
  const std::string expected = State(original);
  // Without this, a Filled that sets nothing would let the comparisons below pass with nothing
  // carried over.
  ASSERT_NE(expected, State(TypeParam())) << "the fixture must differ from a default record";

  TypeParam copied(original);
  EXPECT_EQ(State(copied), expected) << "copy construction";

  TypeParam assigned;
  assigned = original;
  EXPECT_EQ(State(assigned), expected) << "copy assignment";

  // Each source is checked before it is moved from and is not read afterwards: `copied` gives its
  // content to `moved`, which in turn feeds the move assignment.
  TypeParam moved(std::move(copied));
  EXPECT_EQ(State(moved), expected) << "move construction";

  TypeParam moveAssigned;
  moveAssigned = std::move(moved);
  EXPECT_EQ(State(moveAssigned), expected) << "move assignment";
}

}  // namespace
