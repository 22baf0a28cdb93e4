/*
 * Carries out blocking HTTP exchanges over libcurl, with small helpers for environment variables
 * and form encoding. Send checks the URL before any network use, sets libcurl up once per process,
 * then makes attempts until one gives a final outcome or the retries run out. Each attempt has a
 * handle of its own and, once run, replaces the reply's body, status and error, so the caller sees
 * the last one's result.
 */
#include "StandinHttp.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif
#include <strings.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <curl/curl.h>
#if defined(STANDINS_HAVE_OPENSSL)
#include <openssl/crypto.h>
#endif

namespace standins {
namespace {

const size_t kMaxReplyBytes = 1 << 20;
const long kBackoffMs = 200;

void GlobalInit() {
  // Threads that arrive during the first call wait here until it is done, so none uses libcurl
  // half set up.
  static std::once_flag once;
  std::call_once(once, [] {
#if defined(STANDINS_HAVE_OPENSSL)
    // A thread may still be inside libcurl while the process exits.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
#endif
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

// libcurl calls this for each piece of the body. Returning less than it was given ends the
// transfer with a write error, which Transient does not list, so a reply over 1 MiB is not asked
// for again.
size_t Collect(char* data, size_t size, size_t count, void* userdata) {
  std::string* body = static_cast<std::string*>(userdata);
  const size_t n = size * count;
  if (body->size() + n > kMaxReplyBytes) return 0;  // fails the transfer
  body->append(data, n);
  return n;
}

bool IsLoopback(const std::string& host) {
  if (strcasecmp(host.c_str(), "localhost") == 0) return true;
  in_addr v4;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  // A URL's IPv6 host comes in brackets, as "[::1]", which inet_pton does not accept.
  std::string bare = host;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  in6_addr v6;
  return inet_pton(AF_INET6, bare.c_str(), &v6) == 1 && std::memcmp(&v6, &in6addr_loopback, sizeof(v6)) == 0;
}

// Empty when the URL may be used; otherwise why not. `loopback` tells
// whether its host is a loopback host.
std::string Refusal(const std::string& url, bool* loopback) {
  *loopback = false;
  if (url.empty()) return "no URL configured";
  CURLU* u = curl_url();
  if (u == nullptr || curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    curl_url_cleanup(u);
    return "malformed URL";
  }
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(u, CURLUPART_HOST, &host, 0);
  *loopback = host != nullptr && IsLoopback(host);
  std::string reason;
  if (scheme == nullptr || (strcasecmp(scheme, "https") != 0 && strcasecmp(scheme, "http") != 0)) {
    reason = "only http and https URLs are used";
  } else if (strcasecmp(scheme, "http") == 0 && !*loopback) {
    reason = "http:// is only used for loopback hosts";
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  return reason;
}

// Says whether another attempt could end differently. Other 4xx answers and failures such as a
// rejected certificate are final.
bool Transient(CURLcode code, long status) {
  if (code == CURLE_OK) return status == 429 || (status >= 500 && status <= 599);
  return code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT || code == CURLE_SEND_ERROR ||
         code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING;
}

CURLcode Perform(const Exchange& ex, bool loopback, curl_slist* headers, Reply* reply) {
  CURL* h = curl_easy_init();
  if (h == nullptr) return CURLE_FAILED_INIT;
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, ex.url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A redirect is not followed, so the request goes only to the URL that Refusal checked.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  const std::string caBundle = Env("KORVEX_CA_BUNDLE");
  if (!caBundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caBundle.c_str());
  // Without this, a proxy set in the environment would be asked to reach its own loopback host
  // instead of this machine's.
  if (loopback) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ex.connectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ex.timeoutMs);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (ex.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // libcurl keeps this pointer and does not copy the body, so `ex` must outlive the transfer.
    // The explicit size lets the body hold null bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, ex.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex.body.size()));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply->body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  reply->body.clear();
  const CURLcode code = curl_easy_perform(h);
  reply->status = 0;
  if (code == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply->status);
  reply->error =
      code == CURLE_OK ? std::string() : std::string(errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code));
  curl_easy_cleanup(h);
  return code;
}

}  // namespace

Reply Send(const Exchange& ex) {
  Reply reply;
  bool loopback = false;
  reply.error = Refusal(ex.url, &loopback);
  if (!reply.error.empty()) return reply;
  GlobalInit();
  curl_slist* headers = nullptr;
  for (const std::string& line : ex.headers) headers = curl_slist_append(headers, line.c_str());
  // A header with no value removes libcurl's own: "Expect: 100-continue" would make a larger POST
  // wait for the server's go-ahead before sending its body.
  headers = curl_slist_append(headers, "Expect:");
  for (int retry = 0;; ++retry) {
    const CURLcode code = Perform(ex, loopback, headers, &reply);
    if (code == CURLE_OK && !reply.ok()) reply.error = "HTTP " + std::to_string(reply.status);
    if (!Transient(code, reply.status) || retry >= ex.maxRetries) break;
    // The wait doubles each time: with maxRetries 2 there are up to three attempts, with pauses of
    // 200 and 400 ms between them.
    std::this_thread::sleep_for(std::chrono::milliseconds(kBackoffMs << retry));
  }
  curl_slist_free_all(headers);
  return reply;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string FormEscape(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char is not valid for isalnum and would index outside kHex. For
  // example "&" (0x26) becomes "%26", and a space "%20".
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

}  // namespace standins
