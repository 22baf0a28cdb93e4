#ifndef EVENTUPLOAD_TRANSPORT_CLOUDTRANSPORT_H_
#define EVENTUPLOAD_TRANSPORT_CLOUDTRANSPORT_H_

#include <string>

#include "EventUpload/Transport/UsageTransport.h"

namespace comm_methodlib {

// The cloud service: bodies go to KORVEX_CLOUD_UPLOAD_URL with an access
// token as a bearer credential. The token comes from the token service
// through the base library (KORVEX_CLOUD_TOKEN_URL, _APP_KEY, _APP_SECRET)
// and is shared through CTokenCache (see there for how long); a 401 costs
// one fresh token per body. A failed token request counts toward the
// outage's pause like a failed upload: as kFetchRequests requests when the
// base library answered nothing (it retries twice itself), as one when it
// answered with no usable token; a token fetched counts as one request of
// the send that follows (ReadyRequests).
class CCloudTransport : public CUsageTransport {
 public:
  // The requests a failed libcurlGetNeboAccessToken may have made: one and
  // the base library's two retries.
  static constexpr int kFetchRequests = 3;

  // A new event (or kept row) begins: it takes the token from the cache or
  // fetches one, and keeps it for its bodies.
  void BeginEvent() override { m_token.clear(); }
  // The token comes first: true when the event holds one (its own, the
  // cached one, or a fresh one); false logs kTokenFailureLine.
  bool Ready() override;
  int ReadyRequests() const override { return m_requests; }

  // Without a token nothing is posted: kTokenFailureLine is logged and the
  // answer is a transient failure with the token requests as its attempts
  // (the token service did not give one; a later attempt may). So is a 401
  // whose fresh token could not be had.
  runtime::HttpResponse Send(const std::string& body, const std::string& key, Base::libcurlUtil::enumRegionType region,
                             int maxRetries) override;

 private:
  // True when the event holds a token; logs nothing.
  bool EnsureToken();
  // Asks the token service; m_requests says how many requests that cost
  // (counted as one when it succeeds: the base library's own retries are
  // not seen).
  bool Fetch();

  std::string m_token;
  double m_expireTime = 0;
  int m_requests = 0;
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_TRANSPORT_CLOUDTRANSPORT_H_
