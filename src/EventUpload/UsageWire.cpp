#include "EventUpload/UsageWire.h"

namespace comm_methodlib {

namespace {

const char kContentType[] = "Content-Type: application/json";
const char kBearer[] = "Authorization: Bearer ";
// A buffer grown by one unusually large body gives its memory back.
const std::size_t kKeepBytes = 64 * 1024;

}  // namespace

// The request is the thread's own and refilled for each body: its strings
// keep their capacity, so an upload allocates nothing here.
Base::HttpResponse CUsageWire::Post(const std::string& url, const std::string& body,
                                    const std::string& bearerToken, int maxRetries) {
  thread_local Base::HttpRequest request;
  request.url.assign(url);
  request.body.assign(body);
  request.maxRetries = maxRetries;
  request.headers.resize(bearerToken.empty() ? 1 : 2);
  request.headers[0].assign(kContentType);
  if (!bearerToken.empty()) request.headers[1].assign(kBearer).append(bearerToken);
  Base::HttpResponse response = Base::HttpClient::Send(request);
  if (request.body.capacity() > kKeepBytes) std::string().swap(request.body);
  return response;
}

}  // namespace comm_methodlib
