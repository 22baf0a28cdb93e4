#ifndef RUNTIME_URLCHECK_H_
#define RUNTIME_URLCHECK_H_

#include <string>

namespace comm_methodlib {
namespace runtime {

// Which URLs the transport may use: https:// to any host, http:// only to
// a loopback host, so that a secret or token never crosses a network in
// the clear.
class UrlCheck {
 public:
  // True when `url` may be used. Otherwise `reason` (if given) says why,
  // without repeating the URL.
  static bool IsAllowed(const std::string& url, std::string* reason = nullptr);
  // The same, also telling whether the host is a loopback host.
  static bool IsAllowed(const std::string& url, std::string* reason, bool* loopback);

  // 127.0.0.0/8, ::1 or "localhost" (any case), as libcurl parses hosts
  // ("[::1]" with brackets and numeric IPv4 forms such as "127.1" included).
  static bool IsLoopbackHost(const std::string& host);
};

}  // namespace runtime
}  // namespace comm_methodlib

#endif  // RUNTIME_URLCHECK_H_
