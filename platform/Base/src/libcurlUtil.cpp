#include "Base/libcurlUtil.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <climits>
#include <cstdlib>

#include "Base/HttpClient.h"
#include "Base/Settings.h"

namespace Base {
namespace {

thread_local long t_lastStatus = 0;

bool Post(const std::string& url, const std::string& contentType, const std::string& body,
          const std::string& extraHeader, std::string* reply) {
  HttpRequest req;
  req.url = url;
  req.body = body;
  req.headers.push_back("Content-Type: " + contentType);
  if (!extraHeader.empty()) req.headers.push_back(extraHeader);
  HttpResponse res = HttpClient::Send(req);
  t_lastStatus = res.status;
  if (res.ok() && reply != nullptr) reply->swap(res.body);
  return res.ok();
}

}  // namespace

libcurlUtil::enumRegionType libcurlUtil::getRegionType() {
  const std::string text = Settings::Get("KORVEX_USAGE_REGION");
  if (text.empty()) return REGION_UNKNOWN;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
    return REGION_UNKNOWN;
  }
  return static_cast<enumRegionType>(value);
}

// Asked for every event: the name is made without snprintf, which costs
// more than the lookup.
std::string libcurlUtil::getURLFromRegion(enumRegionType region) {
  static const char kPrefix[] = "KORVEX_USAGE_URL_";
  char name[40];
  std::memcpy(name, kPrefix, sizeof(kPrefix) - 1);
  char* const digits = name + sizeof(kPrefix) - 1;
  *std::to_chars(digits, name + sizeof(name) - 1, static_cast<int>(region)).ptr = '\0';
  const std::string& url = Settings::Ref(name);
  return url.empty() ? Settings::Ref("KORVEX_USAGE_URL") : url;
}

bool libcurlUtil::libcurlUploadSystemData(const std::string& url, const std::string& body) {
  return Post(url, "application/json", body, std::string(), nullptr);
}

bool libcurlUtil::libcurlUploadNeboSystemData(const std::string& token, const std::string& body) {
  return Post(Settings::Get("KORVEX_CLOUD_UPLOAD_URL"), "application/json", body,
              "Authorization: Bearer " + token, nullptr);
}

bool libcurlUtil::libcurlGetNeboAccessToken(const std::string& url, const std::string& appSecret,
                                            const std::string& appKey, std::string& reply) {
  const std::string form = "appKey=" + HttpClient::FormEscape(appKey) +
                           "&appSecret=" + HttpClient::FormEscape(appSecret);
  return Post(url, "application/x-www-form-urlencoded", form, std::string(), &reply);
}

long libcurlUtil::lastHttpStatus() { return t_lastStatus; }

}  // namespace Base
