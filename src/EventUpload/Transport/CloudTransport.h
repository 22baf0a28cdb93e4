#ifndef EVENTUPLOAD_TRANSPORT_CLOUDTRANSPORT_H_
#define EVENTUPLOAD_TRANSPORT_CLOUDTRANSPORT_H_

#include <string>

#include "EventUpload/Transport/UsageTransport.h"

namespace comm_methodlib {

// The cloud service: bodies go to KORVEX_CLOUD_UPLOAD_URL with an access
// token as a bearer credential. The token comes from the token service
// through the base library (KORVEX_CLOUD_TOKEN_URL, _APP_KEY, _APP_SECRET)
// and is shared through CTokenCache while it is valid; a 401 costs one
// fresh token per body.
class CCloudTransport : public CUsageTransport {
 public:
  // A new event (or kept row) begins: it takes the token from the cache or
  // fetches one, and keeps it for its bodies.
  void BeginEvent() override { m_token.clear(); }
  // The token comes first: true when the event holds one (its own, the
  // cached one, or a fresh one); false logs kTokenFailureLine.
  bool Ready() override;

  // Without a token nothing is posted: kTokenFailureLine is logged and the
  // answer is a transient failure of one attempt (the token service did not
  // give one; a later attempt may).
  runtime::HttpResponse Send(const std::string& body, Base::libcurlUtil::enumRegionType region,
                          int maxRetries) override;

 private:
  // True when the event holds a token; logs nothing.
  bool EnsureToken();
  bool Fetch();

  std::string m_token;
  double m_expireTime = 0;
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_TRANSPORT_CLOUDTRANSPORT_H_
