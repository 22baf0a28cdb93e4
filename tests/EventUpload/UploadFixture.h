#ifndef TESTS_EVENTUPLOAD_UPLOADFIXTURE_H_
#define TESTS_EVENTUPLOAD_UPLOADFIXTURE_H_

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Protocol/JSONStruct/JsonTree.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"

namespace testing_support {

// A loopback server standing in for every service of the usage upload, and
// the settings pointing at it: direct upload /usage, cloud upload /cloud,
// token /token (answering "tok-1", "tok-2", ... valid for an hour unless a
// test scripts it otherwise), platform switch /platform. Credentials and the
// data-source identifier are random per test.
class UploadFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // setenv, then a fresh snapshot of the library's settings where the
  // test links the library's code statically.
  static void SetSetting(const char* name, const std::string& value);
  static void ReloadSettings();
  // A token reply with the given token and expiry (seconds since 1970).
  static std::string TokenReply(const std::string& token, double expireTime);
  static double NowSeconds();

  // Waits for `count` log records holding `text`.
  bool WaitForLog(const std::string& text, size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  LoopbackServer server_;
  LogCapture log_;
  std::string appKey_, appSecret_, dataSourceId_;
};

using Json = protocol::JsonTree;

inline Json ParseJson(const std::string& text) { return Json(cJSON_Parse(text.c_str())); }
// The member names of an object, in order.
std::vector<std::string> MemberNames(const cJSON* object);
std::string StringMember(const cJSON* object, const char* name);

}  // namespace testing_support

#endif  // TESTS_EVENTUPLOAD_UPLOADFIXTURE_H_
