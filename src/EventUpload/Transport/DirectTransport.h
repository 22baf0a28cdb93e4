#ifndef EVENTUPLOAD_TRANSPORT_DIRECTTRANSPORT_H_
#define EVENTUPLOAD_TRANSPORT_DIRECTTRANSPORT_H_

#include "EventUpload/Transport/UsageTransport.h"

namespace comm_methodlib {

// The usage-statistics service of the event's region: one JSON body POSTed
// to the URL the base library gives for the region, without credentials.
class CDirectTransport : public CUsageTransport {
 public:
  runtime::HttpResponse Send(const std::string& body, const std::string& key, Base::libcurlUtil::enumRegionType region,
                             int maxRetries) override;

  // The region's URL: KORVEX_USAGE_URL_<region> set in code; else, when
  // the environment has no KORVEX_USAGE_URL_<region>, KORVEX_USAGE_URL set
  // in code; else the base library's answer. So the regional setting in
  // force comes before the general one, as the base library has it.
  static std::string Url(Base::libcurlUtil::enumRegionType region);
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_TRANSPORT_DIRECTTRANSPORT_H_
