#include "EventUpload/Transport/DirectTransport.h"

#include "EventUpload/Transport/UsageWire.h"

namespace comm_methodlib {

runtime::HttpResponse CDirectTransport::Send(const std::string& body, Base::libcurlUtil::enumRegionType region,
                                          int maxRetries) {
  return CUsageWire::Post(Base::libcurlUtil::getURLFromRegion(region), body, std::string(), maxRetries);
}

}  // namespace comm_methodlib
