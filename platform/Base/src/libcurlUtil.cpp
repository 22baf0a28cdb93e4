#include "Base/libcurlUtil.h"

// Placeholder transport: nothing is sent until the HTTP client is in place.
namespace Base {

libcurlUtil::enumRegionType libcurlUtil::getRegionType() { return REGION_UNKNOWN; }

std::string libcurlUtil::getURLFromRegion(enumRegionType) { return std::string(); }

bool libcurlUtil::libcurlUploadSystemData(const std::string&, const std::string&) { return false; }

bool libcurlUtil::libcurlUploadNeboSystemData(const std::string&, const std::string&) {
  return false;
}

bool libcurlUtil::libcurlGetNeboAccessToken(const std::string&, const std::string&,
                                            const std::string&, std::string&) {
  return false;
}

}  // namespace Base
