#include "Runtime/HttpClient.h"

#include "Runtime/ProcessFork.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <curl/curl.h>
#if defined(CML_HAVE_OPENSSL)
#include <openssl/crypto.h>
#endif

#include "Base/StringUtil.h"
#include "Runtime/Env.h"
#include "Runtime/Log.h"
#include "Runtime/Settings.h"
#include "Runtime/ThreadObject.h"
#include "Runtime/UrlCheck.h"

namespace comm_methodlib {
namespace runtime {
namespace {

using Clock = std::chrono::steady_clock;

const long kBackoffBaseMs = 200;
const size_t kMaxReplyBytes = 1 << 20;  // replies are small JSON; more is a fault
const long kAbortPollMs = 50;           // how often a transfer checks the hook

std::atomic<HttpClient::StoppingFn> g_stopping{nullptr};
std::atomic<HttpClient::DeadlineFn> g_deadline{nullptr};
std::atomic<HttpClient::WaitFn> g_wait{nullptr};

bool Stopping() {
  HttpClient::StoppingFn f = g_stopping.load(std::memory_order_acquire);
  return f != nullptr && f();
}

// Time left before the shutdown bound; Clock::duration::max() while the
// pool is not stopping.
Clock::duration TimeLeft() {
  HttpClient::DeadlineFn d = g_deadline.load(std::memory_order_acquire);
  if (d == nullptr || !Stopping()) return Clock::duration::max();
  return d() - Clock::now();
}

bool PastDeadline() { return TimeLeft() <= Clock::duration::zero(); }

// libcurl's global initialisation and every curl_easy_init take a lock of
// libcurl's own: a fork while one of our threads held it would leave the
// child stuck in its first transfer. Handles are therefore made only under
// g_handlesMutex, which a fork takes first and releases in both processes.
// Registered when the library loads, so no first use can race a fork.
std::mutex g_handlesMutex;
bool g_globalInitDone = false;  // under g_handlesMutex

void GlobalInitLocked() {
  if (g_globalInitDone) return;
#if defined(CML_HAVE_OPENSSL)
  // Pool threads may still be inside libcurl while the process exits;
  // OpenSSL's exit handler would free state under them.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
#endif
  curl_global_init(CURL_GLOBAL_DEFAULT);
  g_globalInitDone = true;
}
void LockHandlesForFork() { g_handlesMutex.lock(); }
void UnlockHandlesAfterFork() { g_handlesMutex.unlock(); }
const bool g_handlesForkSafe =
    (CProcessFork::AddHandlers(&LockHandlesForFork, &UnlockHandlesAfterFork, &UnlockHandlesAfterFork), true);

struct Attempt {
  CURLcode code = CURLE_OK;
  long status = 0;
  long retryAfterMs = 0;
  std::string body;
  char errorBuffer[CURL_ERROR_SIZE] = {0};
};

// The per-exchange options the easy handle holds now. An option whose
// value is the one set before is not set again: each setopt is a visible
// share of an exchange, and uploads repeat the same values.
struct ExchangeOptions {
  long connectTimeoutMs = -1;
  long timeoutMs = -1;
  const char* body = nullptr;
  curl_off_t bodySize = -1;
  Attempt* sink = nullptr;
  std::string exchangeHeader;  // the one in the handle's header list; empty: the shape's list alone
};

// One libcurl multi handle (which holds the connection cache) and one easy
// handle per thread. The multi interface lets a transfer be polled in short
// slices, so the shutdown hook is honoured promptly even while the server
// sends nothing.
class ThreadHandles {
 public:
  ThreadHandles() {
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    (void)g_handlesForkSafe;
    GlobalInitLocked();
    m_multi = curl_multi_init();
    m_easy = curl_easy_init();
    m_generation = CProcessFork::Generation();
  }
  ~ThreadHandles() {
    if (m_easy != nullptr) curl_easy_cleanup(m_easy);
    if (m_multi != nullptr) curl_multi_cleanup(m_multi);
    curl_slist_free_all(m_headers);
    curl_slist_free_all(m_exchangeHeaders);
  }

  // In a fork child the forking thread's handles hold the parent's
  // connections: new ones are made, and the inherited ones are neither used
  // nor cleaned up (a cleanup could write to a socket the parent still
  // uses); they stay reachable in m_inherited.
  void RenewAfterFork() {
    const uint64_t now = CProcessFork::Generation();
    if (now == m_generation) return;
    m_inherited.push_back(m_multi);
    m_inherited.push_back(m_easy);
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    m_multi = curl_multi_init();
    m_easy = curl_easy_init();
    m_generation = now;
    m_shape = Shape();
  }
  ThreadHandles(const ThreadHandles&) = delete;
  ThreadHandles& operator=(const ThreadHandles&) = delete;

  CURLM* multi() const { return m_multi; }
  CURL* easy() const { return m_easy; }

  // What the easy handle's lasting options were set from. An exchange of
  // the same shape as the last sets only its own options: uploads repeat
  // one shape, and resetting and setting everything is a visible share of
  // an exchange.
  struct Shape {
    std::string method;
    std::string url;
    std::vector<std::string> headers;
    std::string caBundle;
    bool loopback = false;
    bool valid = false;  // false until set, and after a fork

    bool Matches(const HttpRequest& req, bool loopbackUrl, const std::string& bundle) const {
      return valid && loopback == loopbackUrl && method == req.method && url == req.url && headers == req.headers &&
             caBundle == bundle;
    }
  };
  const Shape& shape() const { return m_shape; }
  // Takes `headers`, which the easy handle now uses, and frees the list it
  // replaces.
  void SetShape(Shape shape, curl_slist* headers) {
    curl_slist_free_all(m_headers);
    m_headers = headers;
    m_shape = std::move(shape);
    m_options = ExchangeOptions();  // ConfigureShape's reset cleared them
  }
  ExchangeOptions& options() { return m_options; }
  curl_slist* shapeHeaders() const { return m_headers; }
  // Takes `headers` (the shape's and the exchange's), which the easy
  // handle now uses, and frees the list it replaces (null: the shape's
  // list alone is in use).
  void SetExchangeHeaders(curl_slist* headers) {
    curl_slist_free_all(m_exchangeHeaders);
    m_exchangeHeaders = headers;
  }

 private:
  CURLM* m_multi;
  CURL* m_easy;
  uint64_t m_generation;
  std::vector<void*> m_inherited;
  Shape m_shape;
  ExchangeOptions m_options;
  curl_slist* m_headers = nullptr;
  curl_slist* m_exchangeHeaders = nullptr;  // the shape's list with the exchange's header, or null
};

ThreadHandles& Handles() {
  ThreadHandles& handles = ThreadObject<ThreadHandles>();
  handles.RenewAfterFork();
  return handles;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  Attempt* a = static_cast<Attempt*>(user);
  const size_t n = size * count;
  if (a->body.size() + n > kMaxReplyBytes) return 0;  // aborts with CURLE_WRITE_ERROR
  a->body.append(data, n);
  return n;
}

long ParseRetryAfterMs(std::string value) {
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
  size_t start = value.find_first_not_of(" \t");
  if (start == std::string::npos) return 0;
  value = value.substr(start);
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (value.size() > 6) return HttpClient::kRetryAfterMaxMs;
    return std::min(std::atol(value.c_str()) * 1000, HttpClient::kRetryAfterMaxMs);
  }
  time_t when = curl_getdate(value.c_str(), nullptr);  // an HTTP date
  if (when < 0) return 0;
  double ms = std::difftime(when, std::time(nullptr)) * 1000.0;
  return ms <= 0 ? 0 : static_cast<long>(std::min<double>(ms, HttpClient::kRetryAfterMaxMs));
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  Attempt* a = static_cast<Attempt*>(user);
  const size_t n = size * count;
  static const char kName[] = "retry-after:";
  const size_t nameLen = sizeof(kName) - 1;
  if (n >= 5 && strncasecmp(data, "HTTP/", 5) == 0) {
    a->retryAfterMs = 0;  // a new response (after 100 Continue) starts afresh
  } else if (n > nameLen && strncasecmp(data, kName, nameLen) == 0) {
    a->retryAfterMs = ParseRetryAfterMs(std::string(data + nameLen, n - nameLen));
  }
  return n;
}

int OnProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return PastDeadline() ? 1 : 0; }

long MillisLeft(long timeoutMs) {
  Clock::duration left = TimeLeft();
  if (left == Clock::duration::max()) return timeoutMs;
  long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
  return std::max(1L, std::min(timeoutMs, ms));
}

// The options every exchange of one shape shares.
void ConfigureShape(CURL* h, const ThreadHandles::Shape& shape, curl_slist* headers) {
  curl_easy_reset(h);  // keeps the connection cache; clears the last shape's options
  curl_easy_setopt(h, CURLOPT_URL, shape.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // CAINFO replaces only the bundle file; the system CA directory stays.
  if (!shape.caBundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, shape.caBundle.c_str());
  // Loopback traffic never goes through a proxy from the environment.
  if (shape.loopback) curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (shape.method == "GET") curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
}

// A copy of `list` with `extra` at its end; null when it cannot be made.
curl_slist* ListWith(const curl_slist* list, const std::string& extra) {
  curl_slist* copy = nullptr;
  for (const curl_slist* node = list; node != nullptr; node = node->next) {
    curl_slist* longer = curl_slist_append(copy, node->data);
    if (longer == nullptr) {
      curl_slist_free_all(copy);
      return nullptr;
    }
    copy = longer;
  }
  curl_slist* longer = curl_slist_append(copy, extra.c_str());
  if (longer == nullptr) curl_slist_free_all(copy);
  return longer;
}

// The header list for the exchange's own header, when it is not the one
// set already; false when the list cannot be made.
bool ConfigureExchangeHeader(ThreadHandles& t, const HttpRequest& req) {
  ExchangeOptions& set = t.options();
  if (req.exchangeHeader == set.exchangeHeader) return true;
  curl_slist* headers = nullptr;
  if (!req.exchangeHeader.empty()) {
    headers = ListWith(t.shapeHeaders(), req.exchangeHeader);
    if (headers == nullptr) return false;
  }
  curl_easy_setopt(t.easy(), CURLOPT_HTTPHEADER, headers != nullptr ? headers : t.shapeHeaders());
  t.SetExchangeHeaders(headers);
  set.exchangeHeader = req.exchangeHeader;
  return true;
}

// The options of this exchange alone, those already set skipped.
void ConfigureExchange(CURL* h, ExchangeOptions& set, const HttpRequest& req, Attempt* a) {
  const long connectMs = MillisLeft(req.connectTimeoutMs);
  if (connectMs != set.connectTimeoutMs) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    set.connectTimeoutMs = connectMs;
  }
  const long timeoutMs = MillisLeft(req.timeoutMs);
  if (timeoutMs != set.timeoutMs) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
    set.timeoutMs = timeoutMs;
  }
  // The shape fixes the method, so a GET never has a body set.
  if (req.method != "GET") {
    // POSTFIELDS, not COPYPOSTFIELDS: libcurl reads the caller's buffer at
    // transfer time, so a large body is not copied once more, and the same
    // buffer with new text in it needs no setting.
    const std::string& body = req.Body();
    const curl_off_t size = static_cast<curl_off_t>(body.size());
    if (body.data() != set.body || size != set.bodySize) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, size);
      set.body = body.data();
      set.bodySize = size;
    }
  }
  if (a != set.sink) {
    curl_easy_setopt(h, CURLOPT_WRITEDATA, a);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, a);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, a->errorBuffer);
    set.sink = a;
  }
}

// Sets the shape's options unless the handle already has them; false when
// the header list cannot be made.
bool EnsureShape(ThreadHandles& t, const HttpRequest& req, bool loopback) {
  const std::string& caBundle = Settings::Ref("KORVEX_CA_BUNDLE");
  if (t.shape().Matches(req, loopback, caBundle)) return true;
  ThreadHandles::Shape shape;
  shape.method = req.method;
  shape.url = req.url;
  shape.headers = req.headers;
  shape.caBundle = caBundle;
  shape.loopback = loopback;
  shape.valid = true;
  curl_slist* headers = nullptr;
  for (const std::string& h : req.headers) {
    curl_slist* longer = curl_slist_append(headers, h.c_str());
    if (longer == nullptr) {
      curl_slist_free_all(headers);
      return false;
    }
    headers = longer;
  }
  curl_slist* longer = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
  if (longer == nullptr) {
    curl_slist_free_all(headers);
    return false;
  }
  headers = longer;
  ConfigureShape(t.easy(), shape, headers);
  t.SetShape(std::move(shape), headers);
  return true;
}

// Runs the transfer on the thread's multi handle, checking the shutdown
// hook between short polls. `whileWaiting` (may be null) runs once, after
// the first step left the transfer running: the request is then out.
CURLcode Drive(ThreadHandles& t, void (*whileWaiting)()) {
  curl_multi_add_handle(t.multi(), t.easy());
  CURLcode result = CURLE_OK;
  for (bool first = true;; first = false) {
    int running = 0;
    // The first step runs at once: perform drives every added transfer, and
    // a poll before it (libcurl's own easy loop makes one, whose due timer
    // returns it at once) is a system call on the way of every request.
    CURLMcode mc = first ? CURLM_OK : curl_multi_poll(t.multi(), nullptr, 0, kAbortPollMs, nullptr);
    if (mc == CURLM_OK) mc = curl_multi_perform(t.multi(), &running);
    if (mc != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int queued = 0;
      CURLMsg* msg;
      while ((msg = curl_multi_info_read(t.multi(), &queued)) != nullptr) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      break;
    }
    if (PastDeadline()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (whileWaiting != nullptr) {
      whileWaiting();
      whileWaiting = nullptr;
    }
  }
  curl_multi_remove_handle(t.multi(), t.easy());
  return result;
}

void PerformOnce(const HttpRequest& req, bool loopback, Attempt* a) {
  ThreadHandles& t = Handles();
  if (t.multi() == nullptr || t.easy() == nullptr) {
    a->code = CURLE_FAILED_INIT;
    return;
  }
  if (!EnsureShape(t, req, loopback) || !ConfigureExchangeHeader(t, req)) {
    a->code = CURLE_OUT_OF_MEMORY;
    return;
  }
  ConfigureExchange(t.easy(), t.options(), req, a);
  a->code = Drive(t, req.whileWaiting);
  if (a->code == CURLE_OK) curl_easy_getinfo(t.easy(), CURLINFO_RESPONSE_CODE, &a->status);
}

// The handshake failed or the peer could not be verified: an expired or
// unknown certificate, a wrong name, a middlebox. Kept for later, since it
// may pass once the peer or the clock is put right, but not retried at once.
bool IsTlsFailure(const Attempt& a) {
  return a.code == CURLE_PEER_FAILED_VERIFICATION || a.code == CURLE_SSL_CONNECT_ERROR ||
         a.code == CURLE_SSL_INVALIDCERTSTATUS;
}

bool IsTransient(const Attempt& a) {
  switch (a.code) {
    case CURLE_OK:
      return a.status == 408 || a.status == 429 || (a.status >= 500 && a.status <= 599);
    case CURLE_ABORTED_BY_CALLBACK:  // cut off by the exit's deadline: the body was fine
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return true;
    default:
      return IsTlsFailure(a);
  }
}

long BackoffMs(int retry, long retryAfterMs) {
  thread_local std::mt19937 rng{static_cast<uint32_t>(RandomBits())};
  const long span = kBackoffBaseMs << retry;  // 200, 400, ...
  const long jittered = span / 2 + std::uniform_int_distribution<long>(0, span)(rng);
  return std::max(jittered, std::min(retryAfterMs, HttpClient::kRetryAfterCapMs));
}

// Sleeps through the backoff (through the wait hook, else in short slices);
// false as soon as the pool is stopping.
bool Wait(long ms) {
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
  if (HttpClient::WaitFn wait = g_wait.load(std::memory_order_acquire)) return wait(until) && !Stopping();
  while (Clock::now() < until) {
    if (Stopping()) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(20), until - Clock::now()));
  }
  return !Stopping();
}

std::string Describe(const Attempt& a) {
  if (a.code == CURLE_OK) return Base::StringUtil::FormatString("HTTP %ld", a.status);
  if (a.errorBuffer[0] != '\0') return a.errorBuffer;
  return curl_easy_strerror(a.code);
}

}  // namespace

void HttpClient::SetWaitHook(WaitFn wait) { g_wait.store(wait, std::memory_order_release); }

void HttpClient::Prepare() {
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  GlobalInitLocked();
}

void HttpClient::SetShutdownHook(StoppingFn stopping, DeadlineFn deadline) {
  g_deadline.store(deadline, std::memory_order_release);
  g_stopping.store(stopping, std::memory_order_release);
}

HttpResponse HttpClient::Send(const HttpRequest& request) {
  HttpResponse response;
  const bool logFailures = request.logFailures || Settings::Ref("KORVEX_LOG_HTTP_FAILURES") == "1";
  // The verdict on the thread's last allowed URL is kept: uploads repeat
  // one URL, and parsing it again is a visible share of an exchange.
  struct LastAllowedTag;
  std::string& lastAllowed = ThreadObject<std::string, LastAllowedTag>();
  thread_local bool lastLoopback = false;
  bool loopback = lastLoopback;
  bool allowed = !request.url.empty() && request.url == lastAllowed;
  if (!allowed) {
    allowed = UrlCheck::IsAllowed(request.url, &response.error, &loopback);
    if (allowed) {
      lastAllowed = request.url;
      lastLoopback = loopback;
    }
  }
  if (!allowed) {
    if (logFailures)
      CML_LOG_ERROR("[libcurlUtil] %s refused: %s", RedactUrl(request.url).c_str(), response.error.c_str());
    return response;
  }
  for (int retry = 0;; ++retry) {
    if (PastDeadline()) {
      response.error = "shutting down";
      response.transient = true;  // never tried: the body was fine
      break;
    }
    Attempt a;
    PerformOnce(request, loopback, &a);
    ++response.attempts;
    response.status = a.status;
    response.body.swap(a.body);
    response.error = a.code == CURLE_OK ? std::string() : Describe(a);
    response.transient = IsTransient(a);
    response.retryAfterMs = a.retryAfterMs;
    if (!IsTransient(a) || IsTlsFailure(a) || retry >= request.maxRetries || !Wait(BackoffMs(retry, a.retryAfterMs))) {
      // A TLS failure (a certificate not verified, an inspecting middlebox)
      // is a fault of the set-up, not of the collector: its reason is
      // logged at any setting.
      if (!response.ok() && (logFailures || IsTlsFailure(a))) {
        CML_LOG_ERROR("[libcurlUtil] %s %s failed after %d attempt(s): %s", request.method.c_str(),
                      RedactUrl(request.url).c_str(), response.attempts, Describe(a).c_str());
      }
      break;
    }
  }
  return response;
}

std::string HttpClient::FormEscape(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string HttpClient::RedactUrl(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return "(url)";
  std::string result = "(malformed URL)";
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    // Drop the parts that may carry credentials before printing.
    curl_url_set(u, CURLUPART_USER, nullptr, 0);
    curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(u, CURLUPART_OPTIONS, nullptr, 0);
    curl_url_set(u, CURLUPART_QUERY, nullptr, 0);
    curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
    char* text = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text != nullptr) {
      result = text;
      curl_free(text);
    }
  }
  curl_url_cleanup(u);
  return result;
}

}  // namespace runtime
}  // namespace comm_methodlib
