#include "EventUpload/Delivery/UsageGate.h"

#include "EventUpload/Delivery/UsageConsent.h"

namespace comm_methodlib {

CUsageGate::CUsageGate() { Store(Compute(CUsageConsent::Instance().Cached())); }

CUsageGate::Answer CUsageGate::Compute(Consent consent) const {
  if (consent == Consent::Revoked) return Answer::kDrop;
  if (m_paused.load(std::memory_order_relaxed) || CUsageConsent::Instance().Unreadable()) return Answer::kHold;
  if (consent == Consent::Unknown && CUsageConsent::Required()) return Answer::kHold;
  return Answer::kSend;
}

// The upload thread acts on its own answer; the cache may lag a change made
// on another thread meanwhile by one refresh.
CUsageGate::Answer CUsageGate::Refresh() {
  const Answer answer = Compute(CUsageConsent::Instance().Current());
  Store(answer);
  return answer;
}

bool CUsageGate::SetPaused(bool paused) {
  const bool was = m_paused.exchange(paused, std::memory_order_relaxed);
  Store(Compute(CUsageConsent::Instance().Cached()));
  return was;
}

void CUsageGate::ResetForTest() {
  m_paused.store(false, std::memory_order_relaxed);
  Store(Compute(CUsageConsent::Instance().Cached()));
}

}  // namespace comm_methodlib
