#include "EventUpload/Transport/DirectTransport.h"

#include "EventUpload/Transport/UsageWire.h"
#include "Runtime/Settings.h"

namespace comm_methodlib {

std::string CDirectTransport::Url(Base::libcurlUtil::enumRegionType region) {
  const std::string regional = "KORVEX_USAGE_URL_" + std::to_string(static_cast<int>(region));
  std::string url;
  if (runtime::Settings::InCode(regional, &url)) return url;
  if (runtime::Settings::InCode("KORVEX_USAGE_URL", &url) && runtime::Settings::FromEnvironment(regional).empty()) {
    return url;
  }
  return Base::libcurlUtil::getURLFromRegion(region);
}

runtime::HttpResponse CDirectTransport::Send(const std::string& body, const std::string& key,
                                             Base::libcurlUtil::enumRegionType region, int maxRetries) {
  return CUsageWire::Post(Url(region), body, std::string(), key, maxRetries);
}

}  // namespace comm_methodlib
