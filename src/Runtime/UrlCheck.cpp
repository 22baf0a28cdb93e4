/*
 * Decides whether a URL may be used by letting libcurl split it and then judging the scheme and
 * host it reports. An empty or unparsable URL is refused first; https then passes with any host,
 * http only with a loopback one. Nothing is kept between calls, and `reason` is written only on a
 * refusal.
 */
#include "Runtime/UrlCheck.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif
#include <strings.h>

#include <cstring>
#include <memory>

#include <curl/curl.h>

namespace comm_methodlib {
namespace runtime {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

// Empty on failure, which matches no scheme and no loopback host. libcurl allocates the text, so
// it is copied and given back with curl_free.
std::string Part(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || text == nullptr) return std::string();
  std::string result(text);
  curl_free(text);
  return result;
}

// Parses with the same parser libcurl uses for the request itself, so the
// check and the connection agree on the host.
UrlPtr Parse(const std::string& url) {
  UrlPtr u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return UrlPtr();
  return u;
}

void SetReason(std::string* reason, const char* text) {
  if (reason != nullptr) *reason = text;
}

}  // namespace

bool UrlCheck::IsLoopbackHost(const std::string& host) {
  if (strcasecmp(host.c_str(), "localhost") == 0) return true;
  in_addr v4;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  std::string bare = host;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') {
    bare = bare.substr(1, bare.size() - 2);
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) {
    return std::memcmp(&v6, &in6addr_loopback, sizeof(v6)) == 0;
  }
  return false;
}

bool UrlCheck::IsAllowed(const std::string& url, std::string* reason) {
  bool loopback = false;
  return IsAllowed(url, reason, &loopback);
}

bool UrlCheck::IsAllowed(const std::string& url, std::string* reason, bool* loopback) {
  *loopback = false;
  if (url.empty()) {
    SetReason(reason, "no URL configured");
    return false;
  }
  UrlPtr u = Parse(url);
  if (!u) {
    SetReason(reason, "malformed URL");
    return false;
  }
  const std::string scheme = Part(u.get(), CURLUPART_SCHEME);
  *loopback = IsLoopbackHost(Part(u.get(), CURLUPART_HOST));
  // The host is already judged, so the caller learns of a loopback host under https too.
  if (strcasecmp(scheme.c_str(), "https") == 0) return true;
  if (strcasecmp(scheme.c_str(), "http") != 0) {
    SetReason(reason, "only http and https URLs are used");
    return false;
  }
  if (!*loopback) {
    SetReason(reason, "http:// is only used for loopback hosts; use https://");
    return false;
  }
  return true;
}

}  // namespace runtime
}  // namespace comm_methodlib
