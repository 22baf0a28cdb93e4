/*
 * Sends usage data and token requests over HTTP, and reads the region and the upload address from
 * environment variables. The network calls differ in URL, content type, authorization header and
 * whether the reply is wanted; they share one helper, which blocks until the exchange is over and
 * reports the outcome as a bool. The region's number selects the variable that holds its URL.
 */
#include "Base/libcurlUtil.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "StandinHttp.h"

namespace Base {
namespace {

bool Post(const std::string& url, const std::string& contentType, const std::string& body,
          const std::string& extraHeader, std::string* reply) {
  standins::Exchange ex;
  ex.url = url;
  ex.body = body;
  ex.headers.push_back("Content-Type: " + contentType);
  if (!extraHeader.empty()) ex.headers.push_back(extraHeader);
  standins::Reply res = standins::Send(ex);
  // Swapping takes the body without a copy; after a failure the caller's string is left as it was.
  if (res.ok() && reply != nullptr) reply->swap(res.body);
  return res.ok();
}

}  // namespace

libcurlUtil::enumRegionType libcurlUtil::getRegionType() {
  const std::string text = standins::Env("KORVEX_USAGE_REGION");
  if (text.empty()) return REGION_UNKNOWN;
  char* end = nullptr;
  // strtol sets errno only on failure, so an older value must be cleared first.
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  // Text without digits or with a tail, such as "12x", is refused whole. The 32-bit bounds matter
  // where long has 64 bits.
  if (errno != 0 || end == text.c_str() || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
    return REGION_UNKNOWN;
  }
  return static_cast<enumRegionType>(value);
}

// Asked for every event: the name is made in place, without an allocation.
std::string libcurlUtil::getURLFromRegion(enumRegionType region) {
  static const char kPrefix[] = "KORVEX_USAGE_URL_";
  // Room for the 17-character prefix, the 11 characters of the longest int, -2147483648, and the
  // terminator.
  char name[40];
  std::memcpy(name, kPrefix, sizeof(kPrefix) - 1);
  char* const digits = name + sizeof(kPrefix) - 1;
  *std::to_chars(digits, name + sizeof(name) - 1, static_cast<int>(region)).ptr = '\0';
  const char* url = std::getenv(name);
  if (url == nullptr || *url == '\0') url = std::getenv("KORVEX_USAGE_URL");
  return url == nullptr ? std::string() : std::string(url);
}

bool libcurlUtil::libcurlUploadSystemData(const std::string& url, const std::string& body) {
  return Post(url, "application/json", body, std::string(), nullptr);
}

bool libcurlUtil::libcurlUploadNeboSystemData(const std::string& token, const std::string& body) {
  return Post(standins::Env("KORVEX_CLOUD_UPLOAD_URL"), "application/json", body, "Authorization: Bearer " + token,
              nullptr);
}

bool libcurlUtil::libcurlGetNeboAccessToken(const std::string& url, const std::string& appSecret,
                                            const std::string& appKey, std::string& reply) {
  const std::string form = "appKey=" + standins::FormEscape(appKey) + "&appSecret=" + standins::FormEscape(appSecret);
  return Post(url, "application/x-www-form-urlencoded", form, std::string(), &reply);
}

}  // namespace Base
