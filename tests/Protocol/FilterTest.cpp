// The write filter: which names a record leaves out, and that each record,
// nested or not, consults only its own filter.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JsonTestSupport.h"
#include "Protocol/JSONStruct/EnableUpLoadSystemData.h"
#include "Protocol/JSONStruct/NeboSystemInfo.h"
#include "Protocol/JSONStruct/UploadSystemInfo.h"

namespace {

using json_testing::Tree;
using protocol::SerializationIgnoreItemFeatures;

// Member names in written order. A null object gives an empty list, just as an object without
// members does, so a test that expects no keys has to check separately that the object is there.
std::vector<std::string> Keys(const cJSON* object) {
  std::vector<std::string> keys;
  for (const cJSON* c = object ? object->child : nullptr; c != nullptr; c = c->next) {
    keys.push_back(c->string ? c->string : "<no name>");
  }
  return keys;
}

SerializationIgnoreItemFeatures Filter(int mode, std::vector<std::string> items) {
  SerializationIgnoreItemFeatures f;
  f.m_ignoreMode = mode;
  f.m_ignoreItems = std::move(items);
  return f;
}

// Mode 0 leaves out the listed names, mode 1 the ones not listed, and other modes nothing. With
// {"appName", "timestamp"} in mode 1, "timestamp" is written and "eventName" is not.
struct IgnoreCase {
  int mode;
  std::vector<std::string> items;
  const char* name;
  bool ignored;
};

TEST(IgnoreItem, FollowsModeAndList) {
  const std::vector<IgnoreCase> cases = {
      {0, {"attributes"}, "attributes", true},
      {0, {"attributes"}, "appName", false},
      {0, {"attributes"}, "Attributes", false},  // case matters
      {0, {"app"}, "appName", false},            // whole names only
      {0, {"appName"}, "app", false},
      {0, {}, "appName", false},
      {1, {"appName", "timestamp"}, "timestamp", false},
      {1, {"appName", "timestamp"}, "eventName", true},
      {1, {}, "appName", true},
      {2, {"appName"}, "appName", false},
      {-1, {"appName"}, "appName", false},
      // A null or empty name (array elements) is never left out.
      {0, {""}, "", false},
      {1, {}, "", false},
      {0, {""}, nullptr, false},
      {1, {}, nullptr, false},
  };
  for (const IgnoreCase& c : cases) {
    const SerializationIgnoreItemFeatures f = Filter(c.mode, c.items);
    EXPECT_EQ(f.isIgnoreItem(c.name), c.ignored) << "mode " << c.mode << ", name " << (c.name ? c.name : "<null>");
  }
}

protocol::UploadSystemInfo FilledUpload() {
  protocol::UploadSystemInfo u;
  u.appName = "app";
  u.attributes.m_attributes = {{"a", "1"}, {"b", "2"}};
  u.dataSourceId = "ds";
  u.eventName = "ev";
  u.eventType = "CUSTOM";
  u.timestamp = 1766416476123.0;
  return u;
}

struct UploadFilterCase {
  const char* name;
  SerializationIgnoreItemFeatures filter;
  // Compared in order, so the write order is pinned too: the mode 1 case lists timestamp before
  // appName, yet appName is expected first.
  std::vector<std::string> keys;
};

TEST(IgnoreItem, UploadSystemInfoWritesWhatItsFilterKeeps) {
  const std::vector<UploadFilterCase> cases = {
      {"default", {}, {"appName", "attributes", "dataSourceId", "eventName", "eventType", "timestamp"}},
      {"mode 0 without attributes",
       Filter(0, {"attributes"}),
       {"appName", "dataSourceId", "eventName", "eventType", "timestamp"}},
      {"mode 0, case differs",
       Filter(0, {"APPNAME"}),
       {"appName", "attributes", "dataSourceId", "eventName", "eventType", "timestamp"}},
      {"mode 1 two names", Filter(1, {"timestamp", "appName"}), {"appName", "timestamp"}},
      {"mode 1 no names", Filter(1, {}), {}},
      {"other mode",
       Filter(7, {"appName"}),
       {"appName", "attributes", "dataSourceId", "eventName", "eventType", "timestamp"}},
  };
  for (const UploadFilterCase& c : cases) {
    protocol::UploadSystemInfo u = FilledUpload();
    static_cast<SerializationIgnoreItemFeatures&>(u) = c.filter;
    Tree tree(u.toJSON());
    ASSERT_NE(tree, nullptr) << c.name;
    EXPECT_EQ(Keys(tree.get()), c.keys) << c.name;
  }
}

TEST(IgnoreItem, NestedRecordsUseTheirOwnFilter) {
  protocol::UploadSystemInfo u = FilledUpload();
  u.m_ignoreMode = 1;
  u.m_ignoreItems = {"attributes"};  // does not reach the attribute names
  Tree tree(u.toJSON());
  // The outer list holds neither "a" nor "b", so its mode 1 would drop both if it were consulted
  // here.
  EXPECT_EQ(Keys(cJSON_GetObjectItem(tree.get(), "attributes")), (std::vector<std::string>{"a", "b"}));

  u.attributes.m_ignoreItems = {"a"};  // the attributes' own filter, mode 0
  tree.reset(u.toJSON());
  // The outer filter is still mode 1 from above, so both levels work at once: outside only
  // attributes is kept, inside "a" is dropped and "b" remains.
  EXPECT_EQ(Keys(tree.get()), std::vector<std::string>{"attributes"});
  EXPECT_EQ(Keys(cJSON_GetObjectItem(tree.get(), "attributes")), std::vector<std::string>{"b"});
}

TEST(IgnoreItem, ListElementsUseTheirOwnFilter) {
  protocol::NeboSystemInfo n;
  n.projectId = "p";
  n.data.resize(2);
  n.data[1].m_ignoreMode = 1;
  n.data[1].m_ignoreItems = {"id"};
  Tree tree(n.toJSON());
  const cJSON* data = cJSON_GetObjectItem(tree.get(), "data");
  ASSERT_EQ(cJSON_GetArraySize(data), 2);
  // Element 0 has the default filter: all nine members are written although none was set.
  EXPECT_EQ(Keys(cJSON_GetArrayItem(data, 0)).size(), 9u);
  EXPECT_EQ(Keys(cJSON_GetArrayItem(data, 1)), std::vector<std::string>{"id"});

  n.m_ignoreItems = {"data"};  // the array is filtered as a whole
  // Frees the first tree, and `data` points into it, so `data` must not be read after this.
  tree.reset(n.toJSON());
  EXPECT_EQ(Keys(tree.get()), std::vector<std::string>{"projectId"});
}

TEST(IgnoreItem, SwitchRecordsFilterToo) {
  protocol::EnableUpLoadSystemData e;
  // Mode 1 with an empty list drops every member, so the nested record is written as an empty
  // object. The outer keys are checked first because Keys would also return nothing for a missing
  // object.
  e.UpLoadSystemDataCfg.m_ignoreMode = 1;
  Tree tree(e.toJSON());
  EXPECT_EQ(Keys(tree.get()), std::vector<std::string>{"UpLoadSystemDataCfg"});
  EXPECT_EQ(Keys(cJSON_GetObjectItem(tree.get(), "UpLoadSystemDataCfg")), std::vector<std::string>{});
}

}  // namespace
