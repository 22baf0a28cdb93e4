#ifndef BASE_LIBCURLUTIL_H_
#define BASE_LIBCURLUTIL_H_

#include <cstdint>
#include <string>

#include "Base/Export.h"

namespace Base {

// HTTP transport of usage-statistics bodies.
class BASE_API libcurlUtil {
 public:
  // The client's service region; 0 means not yet known, 7 is the region
  // served by the cloud service.
  enum enumRegionType : int32_t {
    REGION_UNKNOWN = 0,
    REGION_CLOUD = 7,
  };

  static enumRegionType getRegionType();
  static std::string getURLFromRegion(enumRegionType region);
  // True when the body was delivered.
  static bool libcurlUploadSystemData(const std::string& url, const std::string& body);
  static bool libcurlUploadNeboSystemData(const std::string& token, const std::string& body);
  // True when a reply arrived; `reply` then holds it.
  static bool libcurlGetNeboAccessToken(const std::string& url, const std::string& appSecret,
                                        const std::string& appKey, std::string& reply);
};

}  // namespace Base

#endif  // BASE_LIBCURLUTIL_H_
