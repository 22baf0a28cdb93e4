// CEventUploadTask::Exec run on the test thread against the loopback server:
// what each path sends, the token cache, and the failures that drop an event.
#include <chrono>
#include <ctime>
#include <iomanip>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <log4cxx/logger.h>

#include "EventUpload/Delivery/UsageDelivery.h"
#include "EventUpload/EventUploadTask.h"
#include "EventUpload/ModuleKey.h"
#include "EventUpload/Transport/TokenCache.h"
#include "Protocol/JSONStruct/UploadSystemInfo.h"
#include "Runtime/Settings.h"
#include "UploadFixture.h"
#include "support/Platform.h"

namespace {

using comm_methodlib::CEventUploadTask;
using comm_methodlib::enumKeyType;
using testing_support::Json;
using testing_support::MemberNames;
using testing_support::ParseJson;
using testing_support::Reply;
using testing_support::SeenRequest;
using testing_support::StringMember;
using Attributes = std::map<std::string, std::string>;
using Region = Base::libcurlUtil::enumRegionType;

// Start of the INFO line logged for an uploaded body. The JSON text follows it directly, then ",
// bRet = 1" on success or ", bRet = 0" on failure. A direct event leaves one such line, a cloud
// event one per batch.
const char kResultLine[] = "[2.0][CEventUploadMgr::uploadEvent] libcurlUploadSystemData strData = ";
// Logged once when a cloud event gets no usable token. Nothing is uploaded then, so this line and
// kResultLine do not appear for the same event.
const char kTokenFailed[] = "[2.0][CEventUploadMgr::uploadEvent] getAccessToken failed";

// Runs the task on the calling thread, so on return the requests have been made and their outcome
// logged; the tests read server_ and log_ straight away, without waiting. The key type is an int
// so that values outside the enumerators can be passed too.
void RunTask(Region region, int keyType, const Attributes& attributes) {
  CEventUploadTask task(region, static_cast<enumKeyType>(keyType), attributes);
  task.Exec();
}

// The token cache is one instance for the process and outlives a test, while the loopback server
// belongs to the fixture object. Without the clearing, a cached token would spare a cloud test its
// /token request and upset the counts.
class UploadTaskTest : public testing_support::UploadFixture {
 protected:
  void SetUp() override {
    UploadFixture::SetUp();
    comm_methodlib::CTokenCache::Instance().Clear();  // tokens of an earlier test's server
  }
};

// Five pairs go in and three come out: the two left out lack a name or a value. The others arrive
// in the map's byte order, so the name starting with 0xC3 follows "a" and "b". The wall clock is
// read on both sides of the task, and the timestamp must lie between the two readings.
TEST_F(UploadTaskTest, DirectBodyHoldsTheEventInFixedMemberOrder) {
  const double before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  RunTask(Region(3), comm_methodlib::KEY_MAIN_VIEW,
          {{"b", "2"}, {"a", "1"}, {"", "no name"}, {"no value", ""}, {"\xc3\xa9t\xc3\xa9", "\"q\""}});
  const double after =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();

  std::vector<SeenRequest> seen = server_.Requests("/usage");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Header("content-type"), "application/json");
  Json body = ParseJson(seen[0].body);
  ASSERT_TRUE(body) << seen[0].body;
  EXPECT_EQ(MemberNames(body.get()),
            (std::vector<std::string>{"appName", "attributes", "dataSourceId", "eventName", "eventType", "timestamp"}));
  EXPECT_EQ(StringMember(body.get(), "appName"), "Korvex 5800");
  EXPECT_EQ(StringMember(body.get(), "dataSourceId"), dataSourceId_);
  EXPECT_EQ(StringMember(body.get(), "eventName"), "main_view");
  EXPECT_EQ(StringMember(body.get(), "eventType"), "CUSTOM");
  const cJSON* attributes = cJSON_GetObjectItemCaseSensitive(body.get(), "attributes");
  // The quotes around q and the UTF-8 name must survive JSON escaping and parsing unchanged, which
  // the next check confirms by looking the value up under that name.
  EXPECT_EQ(MemberNames(attributes), (std::vector<std::string>{"a", "b", "\xc3\xa9t\xc3\xa9"}));
  EXPECT_EQ(StringMember(attributes, "\xc3\xa9t\xc3\xa9"), "\"q\"");
  const cJSON* timestamp = cJSON_GetObjectItemCaseSensitive(body.get(), "timestamp");
  ASSERT_TRUE(cJSON_IsNumber(timestamp));
  EXPECT_GE(timestamp->valuedouble, before);
  EXPECT_LE(timestamp->valuedouble, after);
  // The round trip through long long drops a fraction, so equality shows that the timestamp is a
  // whole number of milliseconds.
  EXPECT_EQ(timestamp->valuedouble, static_cast<double>(static_cast<long long>(timestamp->valuedouble)));

  // The logged body is the sent one with the identifier masked.
  std::vector<testing_support::LogRecord> lines = log_.matching(kResultLine);
  ASSERT_EQ(lines.size(), 1u) << log_.text();
  EXPECT_NE(lines[0].message.find(", bRet = 1"), std::string::npos);
  // The mask has one asterisk per byte of the identifier, sixteen here. The tab after the colon is
  // cJSON's formatted style. The next check makes sure the real identifier appears nowhere else in
  // the log either.
  EXPECT_NE(lines[0].message.find("\"dataSourceId\":\t\"****************\""), std::string::npos) << lines[0].message;
  EXPECT_EQ(log_.text().find(dataSourceId_), std::string::npos);
}

// Attribute texts small enough to be copied and printed on the upload
// thread, and large ones whose part is printed as the event is posted, give
// the record's print to the byte, and the logged line is that body masked.
TEST_F(UploadTaskTest, SmallAndLargeAttributesGiveTheRecordsExactBody) {
  // 23004 bytes: 20000 of x, four that JSON must escape (quote, backslash, newline, control
  // character 1) and 3000 of y. The escapes sit deep inside the text, so a long value has to be
  // escaped properly in its middle as well.
  const std::string large = std::string(20000, 'x') + "\"\\\n\x01" + std::string(3000, 'y');
  const std::pair<const char*, Attributes> cases[] = {
      {"small", {{"b", "2"}, {"a", "1"}, {"", "no name"}, {"no value", ""}}},
      {"large", {{"b", large}, {"a", "1"}, {"", "no name"}, {"no value", ""}, {"c", large}}},
  };
  for (const auto& c : cases) {
    const size_t before = server_.Requests("/usage").size();
    log_.clear();
    RunTask(Region(3), comm_methodlib::KEY_MAIN_VIEW, c.second);
    std::vector<SeenRequest> seen = server_.Requests("/usage");
    ASSERT_EQ(seen.size(), before + 1) << c.first;
    Json body = ParseJson(seen.back().body);
    ASSERT_TRUE(body) << c.first;
    // Builds the same record by hand and prints it with printInto, which gives the body and its
    // masked form in one go. Comparing strings instead of parsed trees also catches differences in
    // spacing, member order and escaping.
    protocol::UploadSystemInfo record;
    record.appName = "Korvex 5800";
    record.attributes.m_attributes = c.second;
    record.dataSourceId = dataSourceId_;
    record.eventName = "main_view";
    record.eventType = "CUSTOM";
    // The send time cannot be predicted, so it is copied from the body that arrived. The other
    // fields are set independently of that body.
    record.timestamp = cJSON_GetObjectItemCaseSensitive(body.get(), "timestamp")->valuedouble;
    std::string expected;
    std::string masked;
    record.printInto(expected, masked);
    EXPECT_EQ(seen.back().body, expected) << c.first;
    std::vector<testing_support::LogRecord> lines = log_.matching(kResultLine);
    ASSERT_EQ(lines.size(), 1u) << c.first;
    EXPECT_EQ(lines[0].message, kResultLine + masked + ", bRet = 1") << c.first;
  }
}

// The identifier is masked whatever it holds, and an attribute of the same
// name is not mistaken for it.
TEST_F(UploadTaskTest, LoggedBodyMasksOddIdentifiers) {
  // The first identifier starts with letters so that its prefix cannot turn
  // up in the timestamp's digits.
  for (const std::string id : {"xyz0123456789abcdef", "a\"b\\c\n", "\xc3\xbcn\xc3\xaf", ""}) {
    SetSetting("KORVEX_USAGE_DATASOURCE_ID", id);
    log_.clear();
    RunTask(Region(0), 1, {{"dataSourceId", "attribute value"}});
    Json body = ParseJson(server_.Requests("/usage").back().body);
    EXPECT_EQ(StringMember(body.get(), "dataSourceId"), id);
    std::vector<testing_support::LogRecord> lines = log_.matching(kResultLine);
    ASSERT_EQ(lines.size(), 1u);
    // The mask counts the bytes of the raw identifier, not of its escaped form: the second one is
    // a, quote, b, backslash, c and newline, so six asterisks, though JSON needs nine characters
    // for it. The newline and single tab in front pin the match to the top-level member; the
    // attribute of the same name is indented by two tabs.
    EXPECT_NE(lines[0].message.find("\n\t\"dataSourceId\":\t\"" + std::string(id.size(), '*') + "\""),
              std::string::npos)
        << lines[0].message;
    EXPECT_NE(lines[0].message.find("\"attribute value\""), std::string::npos);
    // Looks for the first three bytes, so that an identifier masked only in part is noticed too.
    // Shorter identifiers have no such prefix to search for.
    if (id.size() > 2) {
      EXPECT_EQ(lines[0].message.find(id.substr(0, 3)), std::string::npos) << lines[0].message;
    }
  }
}

// Runs one direct event, with INFO logged or not.
void RunTask(Region region, const Attributes& attributes, bool logged) {
  // The level belongs to the root logger, which outlives this call. It is put back after Exec
  // because later rounds and tests count INFO lines. At WARN the result line is not written,
  // though the event is sent as usual.
  const log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
  const log4cxx::LevelPtr level = root->getLevel();
  if (!logged) root->setLevel(log4cxx::Level::getWarn());
  CEventUploadTask task(region, comm_methodlib::KEY_MAIN_VIEW, attributes);
  task.Exec();
  root->setLevel(level);
}

// Bodies printed one after another on one thread, a very large one among
// them, are each exactly cJSON's formatted text, the timestamp in plain
// digits, with that event's attributes and no other's (the same names
// again, fewer, more, none), whether INFO was logged for the one before or
// not; the logged text is that body with only the identifier masked.
TEST_F(UploadTaskTest, EachBodyIsFormattedTextWhateverCameBefore) {
  // The order matters, as the bodies are printed one after another on this thread. A short value
  // follows a short one, 100000 bytes are followed by no attributes at all, and "b" comes back
  // with and without "c", so text left over from an earlier body would show.
  const std::vector<Attributes> events = {
      {{"a", "1"}}, {{"a", "9"}},           {{"big", std::string(100000, 'v')}, {"z", "2"}},
      {},           {{"b", "3"}},           {{"b", "4"}, {"c", "5"}},
      {{"b", "6"}}, {{"b", "7"}, {"c", ""}}};
  // Sixteen rounds over eight events, with INFO off in every third round. Since 8 is not a
  // multiple of 3, the pattern shifts in the second pass: event 0 is logged in round 0 and
  // unlogged in round 8, event 2 is unlogged in round 2 and logged in round 10.
  for (size_t n = 0; n < events.size() * 2; ++n) {
    const size_t i = n % events.size();
    const bool logged = n % 3 != 2;
    SCOPED_TRACE(testing::Message() << "event " << i << ", logged: " << logged);
    log_.clear();
    RunTask(Region(0), events[i], logged);
    const std::string body = server_.Requests("/usage").back().body;
    Json tree = ParseJson(body);
    ASSERT_TRUE(tree) << i;
    Attributes sent;
    const cJSON* attributes = cJSON_GetObjectItemCaseSensitive(tree.get(), "attributes");
    for (const cJSON* a = attributes ? attributes->child : nullptr; a != nullptr; a = a->next) {
      // A value that is not a string is recorded as a text that no event holds, so the comparison
      // below fails with a readable message instead of reading a null valuestring.
      sent[a->string] = cJSON_IsString(a) ? a->valuestring : "(not a string)";
    }
    Attributes expected;
    for (const auto& a : events[i]) {
      if (!a.second.empty()) expected.insert(a);  // an empty value is not written
    }
    EXPECT_EQ(sent, expected) << i;
    // Parsing the body and printing it again gives the same bytes only if the body was already in
    // cJSON's formatted layout. The printed text is allocated by cJSON and has to go back through
    // cJSON_free.
    char* printed = cJSON_Print(tree.get());
    EXPECT_EQ(body, printed) << i;
    cJSON_free(printed);
    // Thirteen digits are a millisecond time without exponent or fraction. The closing brace at
    // the end of the pattern also fixes the timestamp as the last member.
    EXPECT_TRUE(std::regex_search(body, std::regex("\n\t\"timestamp\":\t[0-9]{13}\n\\}$"))) << i;

    std::string masked = body;
    const size_t at = masked.find(dataSourceId_);
    // Must stop the test here: replace throws std::out_of_range when handed npos.
    ASSERT_NE(at, std::string::npos);
    masked.replace(at, dataSourceId_.size(), std::string(dataSourceId_.size(), '*'));
    std::vector<testing_support::LogRecord> lines = log_.matching(kResultLine);
    // The checks on the sent body have already run for this round; with INFO off there is no line
    // left to compare.
    if (!logged) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << i;
    EXPECT_EQ(lines[0].message, kResultLine + masked + ", bRet = 1") << i;
  }
}

// Logging off for INFO changes nothing about what is sent.
TEST_F(UploadTaskTest, BodiesGoOutWhenInfoIsNotLogged) {
  const log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
  const log4cxx::LevelPtr level = root->getLevel();
  root->setLevel(log4cxx::Level::getWarn());
  // One event for each path: region 0 goes straight to /usage, region 7 fetches a token and goes
  // to /cloud. Both have to arrive although neither may leave a result line.
  RunTask(Region(0), 1, {{"a", "b"}});
  RunTask(Region(7), 1, {{"a", "b"}});
  root->setLevel(level);
  EXPECT_EQ(server_.Requests("/usage").size(), 1u);
  EXPECT_EQ(server_.Requests("/cloud").size(), 1u);
  EXPECT_TRUE(log_.matching(kResultLine).empty()) << log_.text();
}

// The attributes member is sent even when there is nothing to put in it: an object without
// children, not null and not left out.
TEST_F(UploadTaskTest, DirectBodyWithoutAttributesHasAnEmptyObject) {
  RunTask(Region(0), comm_methodlib::KEY_USER_LOGIN, {});
  ASSERT_EQ(server_.Requests("/usage").size(), 1u);
  Json body = ParseJson(server_.Requests("/usage")[0].body);
  const cJSON* attributes = cJSON_GetObjectItemCaseSensitive(body.get(), "attributes");
  ASSERT_TRUE(cJSON_IsObject(attributes));
  EXPECT_EQ(attributes->child, nullptr);
}

// Key types 1 to 22 map to the names in table order, spelled exactly as they go over the wire. A
// value outside that range is not rejected: its event is still sent, with an empty eventName.
TEST_F(UploadTaskTest, EveryKeyTypeSendsItsModuleKey) {
  const std::vector<std::string> keys = {"panel_control",
                                         "main_view",
                                         "data_retrieval",
                                         "access_control",
                                         "attendance",
                                         "acc_monitoring",
                                         "person_manage",
                                         "event_center",
                                         "lntelligent",
                                         "system_manage",
                                         "client_basic_information",
                                         "computer_configuration",
                                         "client_startup_efficiency",
                                         "stability_information",
                                         "the_client_has_scenarios",
                                         "user_login",
                                         "operation_failure_message",
                                         "equipment_management",
                                         "user_type",
                                         "client_Login",
                                         "online_upgrade",
                                         "device_upgrade"};
  // The values just outside the range at both ends, -1 and the smallest int. The last is written
  // as a subtraction because 2147483648 does not fit an int, so it cannot be negated as an int
  // literal.
  std::map<int, std::string> expected = {{-1, ""}, {0, ""}, {23, ""}, {-2147483647 - 1, ""}};
  // Index i stands for key type i + 1: keys[0], panel_control, is type 1 and keys[21],
  // device_upgrade, is type 22. Adding a key type means extending the table and moving the 23
  // above.
  for (size_t i = 0; i < keys.size(); ++i) expected[static_cast<int>(i) + 1] = keys[i];
  for (const auto& e : expected) {
    server_.Script("/usage", {Reply()});
    const size_t n = server_.Requests("/usage").size();
    RunTask(Region(0), e.first, {{"k", "v"}});
    ASSERT_EQ(server_.Requests("/usage").size(), n + 1) << e.first;
    Json body = ParseJson(server_.Requests("/usage").back().body);
    EXPECT_EQ(StringMember(body.get(), "eventName"), e.second) << e.first;
  }
}

// A setting with the region's number at its end wins over the general URL. Regions 0 and 4 have
// one and go to their own paths; region 5 has none and falls back to /usage. All three are direct
// uploads, so no token is asked for.
TEST_F(UploadTaskTest, RegionPicksItsUploadUrl) {
  SetSetting("KORVEX_USAGE_URL_0", server_.Url("/zero"));
  SetSetting("KORVEX_USAGE_URL_4", server_.Url("/four"));
  RunTask(Region(0), 1, {});
  RunTask(Region(4), 1, {});
  RunTask(Region(5), 1, {});
  EXPECT_EQ(server_.Requests("/zero").size(), 1u);
  EXPECT_EQ(server_.Requests("/four").size(), 1u);
  EXPECT_EQ(server_.Requests("/usage").size(), 1u);
  EXPECT_TRUE(server_.Requests("/token").empty());
  // Environment variables outlast the test object, so the two overrides are removed again; regions
  // 0 and 4 would otherwise keep pointing at this test's server.
  testing_support::UnsetEnv("KORVEX_USAGE_URL_0");
  testing_support::UnsetEnv("KORVEX_USAGE_URL_4");
}

// A 5xx reply is tried again, up to three requests in all, while a 404 ends the upload at once.
// However many requests it took, the event leaves a single result line. The last scripted reply
// repeats, which is how one 503 answers three requests.
TEST_F(UploadTaskTest, DirectFailuresAreLoggedAsZero) {
  struct Case {
    const char* name;
    std::vector<int> statuses;
    int bRet;
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"500 then 200", {500, 200}, 1, 2},
      {"404", {404}, 0, 1},
      {"503 always", {503}, 0, 3},
  };
  for (const Case& c : cases) {
    std::vector<Reply> script;
    for (int s : c.statuses) script.push_back(Reply{s, "{}", {}, false, 0});
    server_.Script("/usage", script);
    comm_methodlib::CUsageDelivery::Instance().ResetForTest();  // no pause left by the case before
    // The server keeps its requests across the cases, so each case counts the difference. The log
    // is cleared instead and can be counted directly.
    const size_t before = server_.Requests("/usage").size();
    log_.clear();
    RunTask(Region(0), 1, {{"a", "b"}});
    EXPECT_EQ(server_.Requests("/usage").size() - before, c.requests) << c.name;
    EXPECT_EQ(log_.matching(", bRet = " + std::to_string(c.bRet)).size(), 1u) << c.name << log_.text();
  }
  log_.clear();
  testing_support::UnsetEnv("KORVEX_USAGE_URL");
  // The task reads the URL from the settings snapshot, so removing the variable has no effect
  // until the snapshot is taken again.
  comm_methodlib::runtime::Settings::Reload();
  comm_methodlib::CUsageDelivery::Instance().ResetForTest();
  RunTask(Region(0), 1, {{"a", "b"}});  // no URL configured
  EXPECT_EQ(log_.matching(", bRet = 0").size(), 1u) << log_.text();
}

// Bodies of at most 11 records, records in attribute-name order, each with
// its own id and creation time.
TEST_F(UploadTaskTest, CloudPathSendsBatchesOfEleven) {
  // The attribute count and the batch sizes it must give. 12 makes 11 and 1; 22 makes exactly two
  // full bodies, with no empty third; 0 makes no body at all.
  struct Case {
    size_t attributes;
    std::vector<size_t> batches;
  };
  const std::regex timeText("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}");
  for (const Case& c : std::vector<Case>{{0, {}}, {1, {1}}, {11, {11}}, {12, {11, 1}}, {22, {11, 11}}}) {
    const size_t before = server_.Requests("/cloud").size();
    Attributes attributes;
    for (size_t i = 0; i < c.attributes; ++i) {
      char name[24];
      // Counts down, so 12 attributes are inserted as n12, n11 and so on to n01. The two digits
      // keep byte order equal to number order: n02 sorts before n10, where n2 would not.
      std::snprintf(name, sizeof(name), "n%02zu", c.attributes - i);  // inserted out of order
      attributes[name] = "v" + std::string(name);
    }
    log_.clear();
    RunTask(Region::REGION_CLOUD, comm_methodlib::KEY_DEVICE_UPGRADE, attributes);

    std::vector<SeenRequest> seen = server_.Requests("/cloud");
    ASSERT_EQ(seen.size() - before, c.batches.size()) << c.attributes;
    EXPECT_EQ(log_.matching(kResultLine).size(), c.batches.size()) << c.attributes;
    std::vector<std::string> names;
    std::set<std::string> ids;
    for (size_t b = 0; b < c.batches.size(); ++b) {
      const SeenRequest& r = seen[before + b];
      // The same token in all cases: the first case fetches it and the later ones find it in the
      // cache. The count of /token requests at the end confirms this.
      EXPECT_EQ(r.Header("authorization"), "Bearer tok-1");
      Json body = ParseJson(r.body);
      ASSERT_TRUE(body) << r.body;
      EXPECT_EQ(MemberNames(body.get()), (std::vector<std::string>{"projectId", "data"}));
      EXPECT_EQ(StringMember(body.get(), "projectId"), "5800-md-001");
      const cJSON* data = cJSON_GetObjectItemCaseSensitive(body.get(), "data");
      ASSERT_EQ(static_cast<size_t>(cJSON_GetArraySize(data)), c.batches[b]);
      for (const cJSON* rec = data->child; rec != nullptr; rec = rec->next) {
        EXPECT_EQ(MemberNames(rec),
                  (std::vector<std::string>{"id", "projectName", "createTime", "mainModule", "subModule",
                                            "primaryFunction", "secondaryFunction", "action", "stayTime"}));
        // The identifiers go into a set across the batches of one event. Its size equals the
        // attribute count at the end only if no two records share one.
        const std::string id = StringMember(rec, "id");
        EXPECT_EQ(id.size(), 32u);
        ids.insert(id);
        EXPECT_TRUE(std::regex_match(StringMember(rec, "createTime"), timeText));
        EXPECT_EQ(StringMember(rec, "mainModule"), "device_upgrade");
        // The attribute's name travels as subModule and its value as primaryFunction, so n07 comes
        // with vn07. Names are collected over the batches in sending order and compared with the
        // map's order afterwards.
        names.push_back(StringMember(rec, "subModule"));
        EXPECT_EQ(StringMember(rec, "primaryFunction"), "v" + names.back());
        for (const char* empty : {"projectName", "secondaryFunction", "action", "stayTime"}) {
          EXPECT_EQ(StringMember(rec, empty), "");
        }
      }
    }
    EXPECT_EQ(ids.size(), c.attributes);
    std::vector<std::string> expected;
    for (const auto& a : attributes) expected.push_back(a.first);
    EXPECT_EQ(names, expected);
  }
  // One token for all of it: it stays valid for an hour.
  EXPECT_EQ(server_.Requests("/token").size(), 1u);
}

// Behind a slow collector the token comes first, and each body's records
// are made only after the body before it went out: the second body's time
// is at least a second after the first's. Without attributes a token is
// still fetched and nothing else happens; a refusing token service then
// says so.
TEST_F(UploadTaskTest, CloudTokenComesFirstAndRecordsAreMadeAsTheirBodiesGoOut) {
  // Holds back the answer to the first body by 1.5 seconds. The twelve attributes n10 to n21 need
  // two bodies, of 11 records and 1, so the second has to wait for that answer.
  server_.Script("/cloud", {Reply{200, "{}", {}, false, 1500}});
  Attributes attributes;
  for (int i = 0; i < 12; ++i) attributes["n" + std::to_string(10 + i)] = "v";
  RunTask(Region::REGION_CLOUD, 1, attributes);
  const std::vector<SeenRequest> token = server_.Requests("/token");
  const std::vector<SeenRequest> cloud = server_.Requests("/cloud");
  ASSERT_EQ(1u, token.size());
  ASSERT_EQ(2u, cloud.size());
  EXPECT_LT(token[0].at, cloud[0].at);
  // Reads the first record's local time back into seconds. With tm_isdst at -1, mktime works out
  // daylight saving itself. The text has whole seconds, but 1.5 seconds always cross at least one
  // second boundary, so a difference of 1 is certain.
  const auto firstTime = [](const SeenRequest& r) {
    Json body = ParseJson(r.body);
    const cJSON* data = cJSON_GetObjectItemCaseSensitive(body.get(), "data");
    std::tm tm = {};
    std::istringstream(StringMember(data->child, "createTime")) >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
    tm.tm_isdst = -1;
    return std::mktime(&tm);
  };
  EXPECT_GE(firstTime(cloud[1]) - firstTime(cloud[0]), 1) << cloud[0].body << cloud[1].body;

  struct Case {
    const char* name;
    Reply token;
    size_t failureLines;
  };
  for (const Case& c : {Case{"token given", Reply(), 0}, Case{"token refused", Reply{403, "{}", {}, false, 0}, 1}}) {
    SCOPED_TRACE(c.name);
    // The token from the upload above is still valid for an hour; left in the cache, it would
    // answer both cases without a request.
    comm_methodlib::CTokenCache::Instance().Clear();
    if (c.failureLines == 0) {
      server_.Script("/token", {Reply{200, TokenReply("tok-e", NowSeconds() + 3600), {}, false, 0}});
    } else {
      server_.Script("/token", {c.token});
    }
    const size_t tokens = server_.Count("/token");
    log_.clear();
    RunTask(Region::REGION_CLOUD, 1, {});
    EXPECT_EQ(1u, server_.Count("/token") - tokens);
    // Still the two bodies sent at the start of the test: an event without attributes adds none,
    // whether or not it gets a token.
    EXPECT_EQ(2u, server_.Count("/cloud"));
    EXPECT_EQ(c.failureLines, log_.matching(kTokenFailed).size()) << log_.text();
    EXPECT_TRUE(log_.matching(kResultLine).empty());
  }
}

// The credentials go out as a form body, key before secret, and are compared exactly as the
// fixture set them.
TEST_F(UploadTaskTest, TokenRequestCarriesTheConfiguredCredentials) {
  RunTask(Region::REGION_CLOUD, 1, {{"a", "b"}});
  std::vector<SeenRequest> seen = server_.Requests("/token");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "appKey=" + appKey_ + "&appSecret=" + appSecret_);
}

// The token is kept while its expiry lies more than a minute ahead; one
// without (a fast clock, a junk expiry) serves for a minute after its fetch.
TEST_F(UploadTaskTest, TokenIsReusedWhileValid) {
  // Three events run in each case and share one token request. For the last three cases the stated
  // expiry is no help, so the reuse rests on the minute granted from the fetch; without that, each
  // of the three events would ask again.
  struct Case {
    const char* name;
    double expiresIn;  // seconds from now; 0: the reply has expireTime 0
    size_t tokenRequests;
  };
  const std::vector<Case> cases = {
      {"valid for an hour", 3600, 1},
      {"less than a minute left", 30, 1},
      {"expired", -10, 1},
      {"no expiry", 0, 1},
  };
  for (const Case& c : cases) {
    comm_methodlib::CTokenCache::Instance().Clear();
    const size_t before = server_.Requests("/token").size();
    // The case is captured by copy because the server keeps the handler after this round's
    // statement is done. The expiry is worked out when the request arrives, so it is relative to
    // the fetch and not to the start of the test.
    server_.Handle("/token", [c](const SeenRequest&) {
      Reply r;
      r.body = TokenReply("tok-x", c.expiresIn == 0 ? 0 : NowSeconds() + c.expiresIn);
      return r;
    });
    for (int i = 0; i < 3; ++i) RunTask(Region::REGION_CLOUD, 1, {{"a", "b"}});
    EXPECT_EQ(server_.Requests("/token").size() - before, c.tokenRequests) << c.name;
    EXPECT_EQ(log_.matching(kTokenFailed).size(), 0u) << c.name;
  }
}

// A 401 makes the task drop its token, fetch another and send the body once more. A second 401
// ends it, so the worst case is two tokens and two uploads. A 403 changes nothing about the token
// and is not tried again. The pair of uploads still leaves one result line.
TEST_F(UploadTaskTest, RefusedTokenIsRenewedOnce) {
  struct Case {
    const char* name;
    std::vector<int> cloudStatuses;
    size_t tokenRequests;
    size_t uploads;
    int bRet;
  };
  const std::vector<Case> cases = {
      {"401 then accepted", {401, 200}, 2, 2, 1},
      {"401 always", {401}, 2, 2, 0},
      {"403 is not a token problem", {403}, 1, 1, 0},
  };
  for (const Case& c : cases) {
    comm_methodlib::CTokenCache::Instance().Clear();
    std::vector<Reply> script;
    for (int s : c.cloudStatuses) script.push_back(Reply{s, "{}", {}, false, 0});
    server_.Script("/cloud", script);
    const size_t tokens = server_.Requests("/token").size();
    const size_t uploads = server_.Requests("/cloud").size();
    log_.clear();
    RunTask(Region::REGION_CLOUD, 1, {{"a", "b"}});
    EXPECT_EQ(server_.Requests("/token").size() - tokens, c.tokenRequests) << c.name;
    std::vector<SeenRequest> seen = server_.Requests("/cloud");
    ASSERT_EQ(seen.size() - uploads, c.uploads) << c.name;
    // The server hands out a different token for each request, so differing headers show that the
    // second upload used the new token and not the refused one.
    if (c.uploads == 2) {
      EXPECT_NE(seen[uploads].Header("authorization"), seen[uploads + 1].Header("authorization"));
    }
    EXPECT_EQ(log_.matching(", bRet = " + std::to_string(c.bRet)).size(), 1u) << c.name << log_.text();
  }
}

// Only the 500 is worth repeating and costs three requests; a refusal or an unusable 200 reply is
// final after one. No case yields a token, so the cache emptied in SetUp stays empty and each case
// really asks the server.
TEST_F(UploadTaskTest, TokenFailureDropsTheEvent) {
  struct Case {
    const char* name;
    Reply reply;
    size_t tokenRequests;
    const char* extraLog;  // a further line the failure leaves, or ""
  };
  const std::vector<Case> cases = {
      {"refused", Reply{403, "{}", {}, false, 0}, 1, ""},
      {"server error", Reply{500, "{}", {}, false, 0}, 3, ""},
      {"garbage", Reply{200, "<html>not json", {}, false, 0}, 1, "token reply is not JSON"},
      {"no token", Reply{200, "{\"code\":\"1\",\"msg\":\"denied\",\"data\":{}}", {}, false, 0}, 1, ""},
      {"empty reply", Reply{200, "", {}, false, 0}, 1, ""},
      {"token not text", Reply{200, "{\"data\":{\"accessToken\":5}}", {}, false, 0}, 1, ""},
  };
  for (const Case& c : cases) {
    server_.Script("/token", {c.reply});
    comm_methodlib::CUsageDelivery::Instance().ResetForTest();  // a failed token request pauses
    const size_t tokens = server_.Requests("/token").size();
    log_.clear();
    RunTask(Region::REGION_CLOUD, 1, {{"a", "b"}});
    EXPECT_EQ(server_.Requests("/token").size() - tokens, c.tokenRequests) << c.name;
    EXPECT_EQ(log_.matching(kTokenFailed).size(), 1u) << c.name << log_.text();
    if (*c.extraLog != '\0') {
      EXPECT_EQ(log_.matching(c.extraLog).size(), 1u) << c.name;
    }
    EXPECT_TRUE(log_.matching(kResultLine).empty()) << c.name;
    EXPECT_TRUE(log_.matching("Failed to cJSON_Parse").empty()) << c.name;
  }
  EXPECT_TRUE(server_.Requests("/cloud").empty());
}

// A token goes into a request header, so only printable ASCII without
// spaces is taken; anything else is a failed token request. Neither the
// token nor the reply reaches the log, and no header of the token server's
// making reaches the collector.
TEST_F(UploadTaskTest, HostileTokensAreRefusedAndNeverLogged) {
  // An hour ahead, so that a refusal can only come from the characters of the token and not from
  // its expiry.
  const double expire = NowSeconds() + 3600;
  struct Case {
    const char* name;
    std::string body;  // the token server's reply
    bool accepted;
    std::string header = "Bearer zq7-._~+/Az09!#$%&'*^`|=";  // sent when accepted
  };
  // The length is needed: built from the literal alone, the string would end at the NUL and be
  // empty.
  const std::string nul("\0", 1);
  // A doubled backslash in these rows reaches the server's reply as a JSON escape, a single one as
  // the raw byte. The row with four backslashes decodes to a backslash followed by the plain text
  // u0000, which is printable and so accepted. Rows without a header of their own take the default
  // in Case.
  const std::vector<Case> cases = {
      {"escaped CR LF", TokenReply("zq7secret\\r\\nX-Injected: 1", expire), false},
      {"raw CR LF", TokenReply("zq7secret\r\nX-Injected: 1", expire), false},
      {"lone LF", TokenReply("zq7secret\\nX-Injected: 1", expire), false},
      {"raw NUL in the token", TokenReply("zq7secret" + nul + "X-Injected: 1", expire), false},
      {"NUL after the reply", TokenReply("zq7secret", expire) + nul + "zq7secret", false},
      {"space", TokenReply("zq7secret X-Injected", expire), false},
      {"tab", TokenReply("zq7secret\\tX", expire), false},
      {"DEL", TokenReply("zq7secret\x7f", expire), false},
      {"non-ASCII", TokenReply("zq7secret\xc3\xa4", expire), false},
      {"escaped non-ASCII", TokenReply("zq7secret\\u00e4", expire), false},
      // Decoded, the NUL would cut the token short and hide the rest.
      {"escaped NUL in the token", TokenReply("zq7secret\\u0000nul", expire), false},
      {"escaped NUL at its start", TokenReply("\\u0000zq7secret", expire), false},
      {"escaped backslash, then u0000", TokenReply("zq7secret\\\\u0000nul", expire), true,
       "Bearer zq7secret\\u0000nul"},
      {"token68 and other printable ASCII", TokenReply("zq7-._~+/Az09!#$%&'*^`|=", expire), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    comm_methodlib::CTokenCache::Instance().Clear();
    comm_methodlib::CUsageDelivery::Instance().ResetForTest();  // a refused token counts toward the pause
    server_.Script("/token", {Reply{200, c.body, {}, false, 0}});
    const size_t cloud = server_.Requests("/cloud").size();
    log_.clear();
    RunTask(Region::REGION_CLOUD, 1, {{"a", "b"}});

    const std::vector<SeenRequest> sent = server_.Requests("/cloud");
    EXPECT_EQ(log_.matching(kTokenFailed).size(), c.accepted ? 0u : 1u) << log_.text();
    // One upload for an accepted token and none for a refused one. It has to stop the test on a
    // mismatch, since the header check reads the last request.
    ASSERT_EQ(sent.size() - cloud, c.accepted ? 1u : 0u);
    if (c.accepted) {
      EXPECT_EQ(c.header, sent.back().Header("authorization"));
    }
    for (const SeenRequest& r : server_.Requests()) EXPECT_TRUE(r.Header("x-injected").empty()) << r.path;
    // The tokens in the table all contain zq7, so one search covers them, whether the token was
    // accepted, refused or cut short.
    EXPECT_EQ(std::string::npos, log_.text().find("zq7")) << log_.text();
    // After Clear, Get has to answer false even in the rows whose token was accepted and had an
    // hour left. The next row then starts from an empty cache.
    comm_methodlib::CTokenCache::Instance().Clear();
    std::string cached;
    double until = 0;
    EXPECT_FALSE(comm_methodlib::CTokenCache::Instance().Get(NowSeconds(), &cached, &until));
  }
}

// Secrets stay out of the log whatever happens: the application secret, the
// token and the unmasked data-source identifier.
TEST_F(UploadTaskTest, NoSecretReachesTheLog) {
  server_.Handle("/token", [](const SeenRequest&) {
    Reply r;
    r.body = TokenReply("tok-secret-value", NowSeconds() + 3600);
    return r;
  });
  // Leads the cloud event through both kinds of failure: the 401 renews the token, then the second
  // upload meets a 500. The direct event gets a 500 and then succeeds. Each of these paths writes
  // its own log lines, which are searched below.
  server_.Script("/cloud", {Reply{401, "{}", {}, false, 0}, Reply{500, "{}", {}, false, 0}});
  server_.Script("/usage", {Reply{500, "{}", {}, false, 0}, Reply()});
  RunTask(Region(0), 1, {{"a", "b"}});
  RunTask(Region::REGION_CLOUD, 1, {{"a", "b"}});
  // A truncated reply that still carries a token.
  server_.Script("/token", {Reply{200, "{\"data\":{\"accessToken\":\"tok-secret-value\"", {}, false, 0}});
  // Without this the cached token would still serve and the truncated reply would not be fetched.
  comm_methodlib::CTokenCache::Instance().Clear();
  RunTask(Region::REGION_CLOUD, 1, {{"a", "b"}});
  const std::string text = log_.text();
  // An empty log would pass the searches below without proving anything.
  ASSERT_FALSE(text.empty());
  for (const std::string& secret : {appSecret_, std::string("tok-secret-value"), dataSourceId_}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
  }
}

// A discarded event is counted every time and never logged where it is
// discarded (a pool task's Discard must not block): the next event that
// runs, at most once a second, and the exit write the lines, and they add
// up to every drop; nothing is sent.
TEST_F(UploadTaskTest, DiscardCountsEveryEventAndTheLinesAddUp) {
  // The count belongs to the class and runs on for the whole process, so the test works with the
  // difference from here.
  const uint64_t before = CEventUploadTask::DiscardedCount();
  for (int i = 0; i < 1000; ++i) {
    CEventUploadTask task(Region::REGION_UNKNOWN, comm_methodlib::KEY_USER_LOGIN, {{"a", "b"}});
    task.Discard();
  }
  EXPECT_EQ(before + 1000, CEventUploadTask::DiscardedCount());
  const char kLine[] = "usage events not sent (queue full or stopping): ";
  EXPECT_TRUE(log_.matching(kLine).empty()) << log_.text();
  RunTask(Region::REGION_UNKNOWN, 1, {{"a", "b"}});  // an event runs: the burst is over
  ASSERT_EQ(1u, log_.matching(kLine).size()) << log_.text();
  EXPECT_EQ("ERROR", log_.matching(kLine)[0].level);

  CEventUploadTask late(Region::REGION_UNKNOWN, comm_methodlib::KEY_USER_LOGIN, {});
  late.Discard();
  RunTask(Region::REGION_UNKNOWN, 1, {{"a", "b"}});  // within the second: no line
  EXPECT_EQ(1u, log_.matching(kLine).size()) << log_.text();
  // Writes what is still unreported without regard to the one-second limit, here the single late
  // event.
  CEventUploadTask::ReportDiscarded();  // as at exit: the rest
  uint64_t reported = 0;
  for (const auto& line : log_.matching(kLine)) {
    // sizeof includes the literal's closing NUL, hence the minus 1: the position then falls on the
    // first digit, and stoull stops at the first character that is not one. The lines add up as
    // 1000 from the burst and 1 from the late event, 1001 together.
    const size_t at = line.message.find(kLine) + sizeof(kLine) - 1;
    reported += std::stoull(line.message.substr(at));
  }
  EXPECT_EQ(1001u, reported) << log_.text();
  EXPECT_NE(std::string::npos, log_.text().find("(" + std::to_string(before + 1001) + " in all)")) << log_.text();
  EXPECT_EQ(2u, server_.Requests("/usage").size()) << "only the two events that ran";
}

}  // namespace
