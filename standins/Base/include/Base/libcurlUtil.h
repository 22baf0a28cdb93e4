#ifndef BASE_LIBCURLUTIL_H_
#define BASE_LIBCURLUTIL_H_

#include <cstdint>
#include <string>

#include "Base/Export.h"

namespace Base {

// The client's region and its usage-statistics exchanges. Settings come
// from the environment at each call: KORVEX_USAGE_REGION, KORVEX_USAGE_URL,
// KORVEX_USAGE_URL_<N> and KORVEX_CLOUD_UPLOAD_URL. Exchanges: connect
// timeout 5 s, 15 s per attempt, at most two retries after no connection,
// a timeout, 429 or 5xx; https:// anywhere with verification (TLS 1.2 at
// least, KORVEX_CA_BUNDLE trusted besides the system store), http:// only
// to loopback hosts; no redirects.
class BASE_API libcurlUtil {
 public:
  // The client's service region; 0 means not yet known, 7 is the region
  // served by the cloud service.
  enum enumRegionType : int32_t {
    REGION_UNKNOWN = 0,
    REGION_CLOUD = 7,
  };

  // KORVEX_USAGE_REGION; 0 when unset or not a number.
  static enumRegionType getRegionType();
  // KORVEX_USAGE_URL_<region>, else KORVEX_USAGE_URL; empty when neither is set.
  static std::string getURLFromRegion(enumRegionType region);
  // POSTs the JSON body; true when the server answered 2xx.
  static bool libcurlUploadSystemData(const std::string& url, const std::string& body);
  // POSTs the JSON body to KORVEX_CLOUD_UPLOAD_URL with the token as a
  // bearer credential; true when the server answered 2xx.
  static bool libcurlUploadNeboSystemData(const std::string& token, const std::string& body);
  // POSTs the form fields appKey and appSecret to `url`. True when a 2xx
  // reply arrived; `reply` then holds its body (otherwise it is unchanged).
  static bool libcurlGetNeboAccessToken(const std::string& url, const std::string& appSecret, const std::string& appKey,
                                        std::string& reply);
};

}  // namespace Base

#endif  // BASE_LIBCURLUTIL_H_
