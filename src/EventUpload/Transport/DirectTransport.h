#ifndef EVENTUPLOAD_TRANSPORT_DIRECTTRANSPORT_H_
#define EVENTUPLOAD_TRANSPORT_DIRECTTRANSPORT_H_

#include "EventUpload/Transport/UsageTransport.h"

namespace comm_methodlib {

// The usage-statistics service of the event's region: one JSON body POSTed
// to the URL the base library gives for the region, without credentials.
class CDirectTransport : public CUsageTransport {
 public:
  runtime::HttpResponse Send(const std::string& body, Base::libcurlUtil::enumRegionType region,
                          int maxRetries) override;
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_TRANSPORT_DIRECTTRANSPORT_H_
