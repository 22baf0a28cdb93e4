#ifndef STANDINS_COMMON_STANDINHTTP_H_
#define STANDINS_COMMON_STANDINHTTP_H_

#include <string>
#include <vector>

// The stand-ins' own small HTTP code on libcurl, linked into each stand-in
// library and exported by none. The library has a transport of its own;
// this one only carries what the stand-ins' exported functions send.
namespace standins {

struct Exchange {
  std::string method = "POST";  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // sent with POST
  long connectTimeoutMs = 5000;
  long timeoutMs = 15000;  // per attempt
  int maxRetries = 2;      // extra attempts after no connection, a timeout, 429 or 5xx
};

struct Reply {
  long status = 0;    // HTTP status of the last attempt; 0 when no reply came
  std::string body;   // the last reply's body, at most 1 MiB
  std::string error;  // why the last attempt failed; never holds the URL's secrets or bodies

  bool ok() const { return status >= 200 && status < 300; }
};

// Sends the exchange on a fresh libcurl handle. https:// goes anywhere with
// peer and host verification (TLS 1.2 at least; KORVEX_CA_BUNDLE is trusted
// besides the system store); http:// only to 127.0.0.0/8, localhost and ::1,
// never through a proxy. No redirect is followed. Thread-safe.
Reply Send(const Exchange& exchange);

// The environment variable `name`, or "" when it is unset. Read at each
// call: a test that changes the environment is seen at once.
std::string Env(const char* name);

// application/x-www-form-urlencoded escaping of one field.
std::string FormEscape(const std::string& text);

}  // namespace standins

#endif  // STANDINS_COMMON_STANDINHTTP_H_
