#ifndef EVENTUPLOAD_TRANSPORT_USAGEWIRE_H_
#define EVENTUPLOAD_TRANSPORT_USAGEWIRE_H_

#include <string>

#include "Runtime/HttpClient.h"

namespace comm_methodlib {

// The wire under the usage transports: one JSON body POSTed through
// runtime::HttpClient, which only sends it (with up to `maxRetries` retries for
// an isolated fault). What the outcome means is CUsageDelivery's business.
class CUsageWire {
 public:
  // `bearerToken` empty: no Authorization header.
  static runtime::HttpResponse Post(const std::string& url, const std::string& body,
                                 const std::string& bearerToken, int maxRetries);
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_TRANSPORT_USAGEWIRE_H_
