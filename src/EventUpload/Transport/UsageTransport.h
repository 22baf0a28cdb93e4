#ifndef EVENTUPLOAD_TRANSPORT_USAGETRANSPORT_H_
#define EVENTUPLOAD_TRANSPORT_USAGETRANSPORT_H_

#include <string>

#include "Base/libcurlUtil.h"
#include "Runtime/HttpClient.h"

namespace comm_methodlib {

// One collector of usage bodies. CUsageDelivery owns one per target
// (OutboxTarget) and decides what each answer means; a transport only
// carries a body and reports what became of it. A second collector is one
// more transport and one more target value.
//
// Each event (or kept row) runs BeginEvent, then Ready before its first
// body when it means to send now, then Send for each body.
//
// Threading: every call runs on the upload thread only.
class CUsageTransport {
 public:
  virtual ~CUsageTransport() = default;

  // A new event begins: what the last one fetched for itself is let go.
  virtual void BeginEvent() {}
  // Whether the event's bodies can be sent now (a credential fetched, say).
  // False has logged its line; the caller holds the bodies instead. Either
  // way the caller counts ReadyRequests() toward the outage's pause.
  [[nodiscard]] virtual bool Ready() { return true; }
  // The requests the last Ready made (0 when it needed none): all failed
  // when it answered false.
  virtual int ReadyRequests() const { return 0; }

  // Sends `body` for an event of `region` under `key` (its Idempotency-Key;
  // empty: none), with up to `maxRetries` retries of an isolated fault. The
  // answer is the wire's: its `transient` says whether a failure is worth
  // another attempt later, and `attempts` how many requests went out
  // (counted toward an outage's pause).
  [[nodiscard]] virtual runtime::HttpResponse Send(const std::string& body, const std::string& key,
                                                   Base::libcurlUtil::enumRegionType region, int maxRetries) = 0;
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_TRANSPORT_USAGETRANSPORT_H_
