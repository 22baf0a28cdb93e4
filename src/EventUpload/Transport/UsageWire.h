#ifndef EVENTUPLOAD_TRANSPORT_USAGEWIRE_H_
#define EVENTUPLOAD_TRANSPORT_USAGEWIRE_H_

#include <string>

#include "Runtime/HttpClient.h"

namespace comm_methodlib {

// The wire under the usage transports: one JSON body POSTed through
// runtime::HttpClient, which only sends it (with up to `maxRetries` retries for
// an isolated fault). What the outcome means is CUsageDelivery's business.
//
// With KORVEX_USAGE_GZIP=1 a body over 1 KiB goes compressed. A collector
// that answers 415 or 400 to it gets it once more plain; after a 415, or a
// 400 whose plain copy is then taken, the process sends every body plain.
class CUsageWire {
 public:
  // The request header that carries a body's key.
  static constexpr char kKeyHeader[] = "Idempotency-Key";

  // `bearerToken` empty: no Authorization header. `key` empty: no
  // Idempotency-Key; otherwise it goes as a quoted string on every request
  // of this body (retries and the plain fallback included).
  static runtime::HttpResponse Post(const std::string& url, const std::string& body,
                                    const std::string& bearerToken, const std::string& key, int maxRetries);
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_TRANSPORT_USAGEWIRE_H_
