#ifndef BASE_LIBCURLUTIL_H_
#define BASE_LIBCURLUTIL_H_

#include <cstdint>
#include <string>

#include "Base/Export.h"

namespace Base {

// HTTP transport of usage-statistics bodies (see HttpClient for retries,
// timeouts and the URL rules). Settings come from the environment:
// KORVEX_USAGE_REGION, KORVEX_USAGE_URL, KORVEX_USAGE_URL_<N> and
// KORVEX_CLOUD_UPLOAD_URL.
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
  static bool libcurlGetNeboAccessToken(const std::string& url, const std::string& appSecret,
                                        const std::string& appKey, std::string& reply);

  // HTTP status of the calling thread's last call above; 0 when no reply
  // arrived. Lets a caller tell a refused credential (401) from other faults.
  static long lastHttpStatus();
};

}  // namespace Base

#endif  // BASE_LIBCURLUTIL_H_
