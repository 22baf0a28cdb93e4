#include "EventUpload/UsageWire.h"

#include <cstdlib>

#include "Runtime/Settings.h"
#include "EventUpload/ThreadBuffer.h"

namespace comm_methodlib {

namespace {

const char kContentType[] = "Content-Type: application/json";
const char kBearer[] = "Authorization: Bearer ";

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

// The request is the thread's own and refilled for each body: its strings
// keep their capacity, so an upload allocates nothing here.
runtime::HttpResponse CUsageWire::Post(const std::string& url, const std::string& body,
                                    const std::string& bearerToken, int maxRetries) {
  thread_local runtime::HttpRequest request;
  request.url.assign(url);
  request.body.assign(body);
  request.maxRetries = maxRetries;
  request.timeoutMs = AttemptTimeoutMs();
  request.headers.resize(bearerToken.empty() ? 1 : 2);
  request.headers[0].assign(kContentType);
  if (!bearerToken.empty()) request.headers[1].assign(kBearer).append(bearerToken);
  runtime::HttpResponse response = runtime::HttpClient::Send(request);
  KeepBufferSmall(request.body);
  return response;
}

}  // namespace comm_methodlib
