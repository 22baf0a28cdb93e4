#ifndef EVENTUPLOAD_USAGEWIRE_H_
#define EVENTUPLOAD_USAGEWIRE_H_

#include <string>

#include "Runtime/HttpClient.h"

namespace comm_methodlib {

// The wire of the usage upload: one JSON body POSTed through
// runtime::HttpClient, which only sends it (with up to `maxRetries` retries for
// an isolated fault). What the outcome means is CDeliveryPolicy's business.
class CUsageWire {
 public:
  // `bearerToken` empty: no Authorization header. `whileWaiting` (may be
  // null) runs once per attempt while the reply is awaited.
  static runtime::HttpResponse Post(const std::string& url, const std::string& body,
                                 const std::string& bearerToken, int maxRetries,
                                 void (*whileWaiting)() = nullptr);
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_USAGEWIRE_H_
