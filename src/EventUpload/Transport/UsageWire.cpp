#include "EventUpload/Transport/UsageWire.h"

#include <zlib.h>

#include <atomic>
#include <cstdlib>

#include "Runtime/Log.h"
#include "Runtime/Settings.h"
#include "Runtime/ThreadBuffer.h"
#include "Runtime/ThreadObject.h"

namespace comm_methodlib {

namespace {

const char kContentType[] = "Content-Type: application/json";
const char kBearer[] = "Authorization: Bearer ";
const char kGzipEncoding[] = "Content-Encoding: gzip";
// Smaller bodies gain too little from compression to be worth its cost.
const size_t kGzipMinBytes = 1024;
const long kBadRequest = 400;
const long kUnsupportedMediaType = 415;

// Off once a collector answered 415 to a compressed body, or 400 to one
// whose plain copy it then took.
std::atomic<bool> g_gzipRefused{false};

void GzipOff(long status) {
  if (g_gzipRefused.exchange(true, std::memory_order_relaxed)) return;
  CML_LOG_INFO("[2.0][CUsageWire] the collector refused a gzip body (HTTP %ld): bodies are sent uncompressed", status);
}

// The level to compress `body` at, 0 for none.
int GzipWanted(const std::string& body) {
  if (body.size() <= kGzipMinBytes || g_gzipRefused.load(std::memory_order_relaxed)) return 0;
  return CUsageWire::GzipLevel();
}

// KORVEX_USAGE_TIMEOUT_MS when it is a positive number, else the request's
// default.
long AttemptTimeoutMs() {
  const std::string& text = runtime::Settings::Ref("KORVEX_USAGE_TIMEOUT_MS");
  if (text.empty()) return runtime::HttpRequest().timeoutMs;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  return *end == '\0' && value > 0 ? value : runtime::HttpRequest().timeoutMs;
}

}  // namespace

int CUsageWire::GzipLevel() {
  const std::string& text = runtime::Settings::Ref("KORVEX_USAGE_GZIP");
  if (text.size() != 1 || text[0] < '1' || text[0] > '9') return 0;
  return text[0] == '1' ? kDefaultGzipLevel : text[0] - '0';
}

bool CUsageWire::Gzip(const std::string& body, int level, std::string& out) {
  z_stream zs{};
  // 15 + 16: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(deflateBound(&zs, static_cast<uLong>(body.size())));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(body.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END;
}

constexpr char CUsageWire::kKeyHeader[];

// The request is the thread's own and refilled for each body: its strings
// keep their capacity, so an upload allocates nothing here. A plain body is
// sent from the caller's text, which outlives the exchange: a large one is
// not copied again.
runtime::HttpResponse CUsageWire::Post(const std::string& url, const std::string& body, const std::string& bearerToken,
                                       const std::string& key, int maxRetries) {
  runtime::HttpRequest& request = runtime::ThreadObject<runtime::HttpRequest>();
  request.url.assign(url);
  const int level = GzipWanted(body);
  const bool gzip = level != 0 && Gzip(body, level, request.body);
  request.bodyRef = gzip ? nullptr : &body;
  request.maxRetries = maxRetries;
  request.timeoutMs = AttemptTimeoutMs();
  // Refilled in place: the strings keep their capacity. The encoding goes
  // last, so that a fallback drops it alone.
  request.headers.resize(1 + (bearerToken.empty() ? 0 : 1) + (gzip ? 1 : 0));
  size_t header = 0;
  request.headers[header++].assign(kContentType);
  if (!bearerToken.empty()) request.headers[header++].assign(kBearer).append(bearerToken);
  if (gzip) request.headers[header].assign(kGzipEncoding);
  // The key changes with every body: it is the exchange's own header, not
  // part of the handle's lasting set-up. Quoted: a structured-field string.
  if (key.empty()) {
    request.exchangeHeader.clear();
  } else {
    request.exchangeHeader.assign(kKeyHeader).append(": \"").append(key).append("\"");
  }
  runtime::HttpResponse response = runtime::HttpClient::Send(request);
  if (gzip && (response.status == kUnsupportedMediaType || response.status == kBadRequest)) {
    // 415: this collector takes no compressed bodies; the rest of the
    // process sends them plain, starting with this one. 400 may be the
    // compression or the body: the plain copy tells.
    if (response.status == kUnsupportedMediaType) GzipOff(response.status);
    const long refused = response.status;
    const int attempts = response.attempts;
    request.bodyRef = &body;
    request.headers.pop_back();
    response = runtime::HttpClient::Send(request);
    response.attempts += attempts;
    if (refused == kBadRequest && response.ok()) GzipOff(refused);
  }
  request.bodyRef = nullptr;  // the caller's text is not ours to keep
  KeepBufferSmall(request.body);
  return response;
}

}  // namespace comm_methodlib
