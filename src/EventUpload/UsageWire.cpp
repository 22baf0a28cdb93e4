#include "EventUpload/UsageWire.h"

namespace comm_methodlib {

Base::HttpResponse CUsageWire::Post(const std::string& url, const std::string& body,
                                    const std::string& bearerToken, int maxRetries) {
  Base::HttpRequest request;
  request.url = url;
  request.body = body;
  request.maxRetries = maxRetries;
  request.headers.push_back("Content-Type: application/json");
  if (!bearerToken.empty()) request.headers.push_back("Authorization: Bearer " + bearerToken);
  return Base::HttpClient::Send(request);
}

}  // namespace comm_methodlib
