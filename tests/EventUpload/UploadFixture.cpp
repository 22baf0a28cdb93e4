/*
 * Points the client's settings at a loopback server for one test and clears them again afterwards.
 * Values travel through environment variables, and a reload follows each change so that the
 * settings pick it up. The remaining helpers build a token reply, poll the captured log and read
 * cJSON objects for assertions.
 */
#include "UploadFixture.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "Base/StringUtil.h"
#if !defined(CML_FIXTURE_THROUGH_SHARED_LIBRARY)
#include "Runtime/Settings.h"
#endif
#include "support/Platform.h"

namespace testing_support {

void UploadFixture::SetUp() {
  appKey_ = Base::GuidUtil::CreateGuid();
  appSecret_ = Base::GuidUtil::CreateGuid();
  dataSourceId_ = Base::GuidUtil::CreateGuid().substr(0, 16);
  SetSetting("KORVEX_USAGE_URL", server_.Url("/usage"));
  SetSetting("KORVEX_CLOUD_UPLOAD_URL", server_.Url("/cloud"));
  SetSetting("KORVEX_CLOUD_TOKEN_URL", server_.Url("/token"));
  SetSetting("KORVEX_CLOUD_APP_KEY", appKey_);
  SetSetting("KORVEX_CLOUD_APP_SECRET", appSecret_);
  SetSetting("KORVEX_USAGE_DATASOURCE_ID", dataSourceId_);
  SetSetting("KORVEX_PLATFORM_URL", server_.Url("/platform"));
  // The handler outlives this call, so it shares ownership of the counter. The first token request
  // gets "tok-1", the second "tok-2", which lets a test tell a renewed token from a reused one.
  auto issued = std::make_shared<std::atomic<int>>(0);
  server_.Handle("/token", [issued](const SeenRequest&) {
    Reply r;
    r.body = TokenReply("tok-" + std::to_string(++*issued), NowSeconds() + 3600);
    return r;
  });
}

void UploadFixture::TearDown() {
  server_.Stop();  // before the settings go, so late uploads fail fast
  // KORVEX_USAGE_REGION is not set in SetUp; clearing it here keeps one test's region out of the
  // next. A derived fixture unsets its own variables before calling this, so the reload below
  // covers them too.
  for (const char* name :
       {"KORVEX_USAGE_URL", "KORVEX_CLOUD_UPLOAD_URL", "KORVEX_CLOUD_TOKEN_URL", "KORVEX_CLOUD_APP_KEY",
        "KORVEX_CLOUD_APP_SECRET", "KORVEX_USAGE_DATASOURCE_ID", "KORVEX_PLATFORM_URL", "KORVEX_USAGE_REGION"}) {
    testing_support::UnsetEnv(name);
  }
  ReloadSettings();
}

void UploadFixture::SetSetting(const char* name, const std::string& value) {
  testing_support::SetEnv(name, value.c_str());
  ReloadSettings();
}

// Through the shared library the fixture cannot reach the library's
// settings (hidden inside it): they are the environment as of its first
// use, while the stand-ins read the environment at each call.
void UploadFixture::ReloadSettings() {
#if !defined(CML_FIXTURE_THROUGH_SHARED_LIBRARY)
  comm_methodlib::runtime::Settings::Reload();
#endif
}

std::string UploadFixture::TokenReply(const std::string& token, double expireTime) {
  char expire[64];
  // Whole seconds without an exponent: 1700003600.0 becomes 1700003600, an unquoted JSON number.
  std::snprintf(expire, sizeof(expire), "%.0f", expireTime);
  return "{\"code\":\"0\",\"msg\":\"ok\",\"data\":{\"accessToken\":\"" + token + "\",\"expireTime\":" + expire + "}}";
}

double UploadFixture::NowSeconds() {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

bool UploadFixture::WaitForLog(const std::string& text, size_t count, std::chrono::milliseconds timeout) {
  // The count is a minimum, so extra matching records still pass.
  return WaitUntil([&] { return log_.matching(text).size() >= count; }, timeout);
}

std::vector<std::string> MemberNames(const cJSON* object) {
  std::vector<std::string> names;
  // Names keep document order and duplicates; a null object gives an empty list.
  for (const cJSON* c = object ? object->child : nullptr; c != nullptr; c = c->next) {
    names.push_back(c->string ? c->string : "");
  }
  return names;
}

std::string StringMember(const cJSON* object, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  // An absent or non-string member gives "(missing)", distinct from an empty string.
  return cJSON_IsString(item) ? item->valuestring : std::string("(missing)");
}

}  // namespace testing_support
