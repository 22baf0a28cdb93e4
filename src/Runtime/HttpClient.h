#ifndef RUNTIME_HTTPCLIENT_H_
#define RUNTIME_HTTPCLIENT_H_

#include <chrono>
#include <string>
#include <vector>

namespace comm_methodlib {
namespace runtime {

struct HttpRequest {
  static constexpr int kDefaultMaxRetries = 2;

  std::string method = "POST";  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  // One more "Name: value" header (empty: none) that changes from exchange
  // to exchange (a body's key): sent after `headers` without renewing the
  // handle's set-up for them.
  std::string exchangeHeader;
  std::string body;  // sent with POST, unless bodyRef is set
  // Sent instead of `body` when set, without a copy: libcurl reads it during
  // the transfer, so it must stay unchanged until Send returns.
  const std::string* bodyRef = nullptr;
  long connectTimeoutMs = 5000;
  long timeoutMs = 15000;               // the whole exchange, per attempt
  int maxRetries = kDefaultMaxRetries;  // extra attempts after a transient failure
  // One error line when the exchange fails or the URL is refused. Off by
  // default (unless KORVEX_LOG_HTTP_FAILURES=1): the usage uploads log
  // their own outcome line for each send.
  bool logFailures = false;
  // Called on the sending thread once per attempt, when the request is out
  // and its reply not yet in: other work may use the wait. It must not
  // send through HttpClient. May be null.
  void (*whileWaiting)() = nullptr;

  const std::string& Body() const { return bodyRef != nullptr ? *bodyRef : body; }
};

struct HttpResponse {
  long status = 0;    // HTTP status of the last attempt; 0 when no reply came
  std::string body;   // body of the last reply
  int attempts = 0;   // exchanges tried; 0 when refused before connecting
  std::string error;  // why the last attempt failed; never holds headers or bodies
  // The last attempt failed in a way worth retrying later (see Send): the
  // one place where "transient" is decided.
  bool transient = false;
  long retryAfterMs = 0;  // the last reply's Retry-After, capped at kRetryAfterMaxMs; 0 when absent

  bool ok() const { return status >= 200 && status < 300; }
};

// Blocking HTTP client on libcurl. Each thread keeps one libcurl handle and
// its connection cache, so consecutive exchanges from a thread reuse the
// connection (keep-alive).
//
// Transient failures (no connection, timeout, send/receive errors, HTTP 408,
// 429 and 5xx, and an exchange cut off or never started because the
// shutdown deadline passed) are retried up to maxRetries times after an exponential backoff
// with jitter, or after the server's Retry-After when that is longer (capped
// at kRetryAfterCapMs). A failed TLS handshake or peer verification is
// transient too (a middlebox, a certificate being renewed, a clock) but not
// retried at once: the same peer would fail the same way. TLS peer and host
// verification are always on; the KORVEX_CA_BUNDLE file, when set, is
// trusted besides the system store.
// URLs are vetted by UrlCheck before anything is sent. Redirects are not
// followed.
class HttpClient {
 public:
  static constexpr long kRetryAfterCapMs = 5000;  // inline: std::min takes it by reference
  // The longest Retry-After reported to the caller, who may pause longer
  // than the transport's own retries wait.
  static constexpr long kRetryAfterMaxMs = 300000;

  // Shutdown hook of the process's worker pool. Once `stopping` answers
  // true no retry starts, and a transfer still running when `deadline`
  // passes is aborted, so that blocking calls end in time. Either may be
  // null (the default): nothing is ever aborted.
  using StoppingFn = bool (*)();
  using DeadlineFn = std::chrono::steady_clock::time_point (*)();
  static void SetShutdownHook(StoppingFn stopping, DeadlineFn deadline);

  // How a retry waits for its backoff: `wait(until)` sleeps until `until`
  // or a stop, returning false on a stop (the pool's timed wait, so that a
  // long Retry-After costs no wake-ups). Null (the default): short sleeps
  // that watch the shutdown hook.
  using WaitFn = bool (*)(std::chrono::steady_clock::time_point until);
  static void SetWaitHook(WaitFn wait);

  // libcurl's process-wide set-up (and the TLS library's under it, most of
  // the cost: about a millisecond), done now rather than by the first
  // exchange. Once per process; later calls return at once, and a call
  // made while another thread does it waits for it. Never throws.
  static void Prepare();

  static HttpResponse Send(const HttpRequest& request);

  // application/x-www-form-urlencoded escaping of one field.
  static std::string FormEscape(const std::string& text);

  // scheme://host[:port]/path of `url`: without user info, query or
  // fragment, fit for a log line.
  static std::string RedactUrl(const std::string& url);
};

}  // namespace runtime
}  // namespace comm_methodlib

#endif  // RUNTIME_HTTPCLIENT_H_
