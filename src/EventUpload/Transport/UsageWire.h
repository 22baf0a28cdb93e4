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
  static runtime::HttpResponse Post(const std::string& url, const std::string& body, const std::string& bearerToken,
                                    const std::string& key, int maxRetries);

  // The zlib level bodies are compressed at, from KORVEX_USAGE_GZIP: "1"
  // (on) gives kDefaultGzipLevel, "2" to "9" that level, anything else 0
  // (bodies go plain).
  static int GzipLevel();
  // Level 2 saves the most bytes per CPU second on usage bodies
  // (bench/EventUpload/GzipBench.cpp): as much as level 1 on a 1 KB event
  // and more on a 100 KB batch, where it is both smaller and faster, and
  // 1.3 to 2.7 times as much as zlib's default, level 6, for 1 to 2 points
  // of ratio less.
  static constexpr int kDefaultGzipLevel = 2;
  // The gzip form of `body` at zlib `level` into `out`; false (nothing
  // usable in `out`) on failure.
  static bool Gzip(const std::string& body, int level, std::string& out);
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_TRANSPORT_USAGEWIRE_H_
