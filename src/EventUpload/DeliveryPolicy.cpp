#include "EventUpload/DeliveryPolicy.h"

#include <algorithm>

#include "Runtime/HttpClient.h"

namespace comm_methodlib {

constexpr std::chrono::milliseconds CDeliveryPolicy::kMinPause;
constexpr std::chrono::milliseconds CDeliveryPolicy::kMaxPause;

CDeliveryPolicy::CDeliveryPolicy(uint32_t seed) : m_rng(seed) {}

DeliveryOutcome CDeliveryPolicy::Classify(const runtime::HttpResponse& response, bool stopping) {
  if (response.ok()) return DeliveryOutcome::kDelivered;
  if (response.transient || response.status == 408) return DeliveryOutcome::kTransient;
  // Cut short by the exit's deadline, or refused before connecting because
  // of it: the event was fine.
  if (stopping && response.status == 0) return DeliveryOutcome::kTransient;
  return DeliveryOutcome::kPermanent;
}

bool CDeliveryPolicy::OnOutcome(DeliveryOutcome outcome, long retryAfterMs, Clock::time_point now) {
  if (outcome != DeliveryOutcome::kTransient) {
    // Any answer but a transient failure shows the collector at work.
    const bool recovered = m_probing || m_step > 0;
    m_failures = 0;
    m_step = 0;
    m_probing = false;
    m_pauseEnd = Clock::time_point{};
    return recovered;
  }
  ++m_failures;
  if (retryAfterMs > 0) {
    Pause(std::min(std::chrono::milliseconds(retryAfterMs), kMaxPause), now);
    return false;
  }
  if (!m_probing && m_failures < kFailuresBeforePause) return false;
  const int shift = std::min(m_step, 16);
  const std::chrono::milliseconds step(std::min<long long>(kMaxPause.count(), kMinPause.count() << shift));
  Pause(std::chrono::milliseconds(
            std::uniform_int_distribution<long long>(0, step.count())(m_rng)),
        now);
  return false;
}

void CDeliveryPolicy::Pause(std::chrono::milliseconds length, Clock::time_point now) {
  ++m_step;
  m_probing = true;
  m_pauseEnd = now + length;
}

}  // namespace comm_methodlib
