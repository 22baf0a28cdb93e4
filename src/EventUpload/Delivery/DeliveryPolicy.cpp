#include "EventUpload/Delivery/DeliveryPolicy.h"

#include <algorithm>
#include <cassert>

#include "Runtime/HttpClient.h"

namespace comm_methodlib {

constexpr std::chrono::milliseconds CDeliveryPolicy::kMinPause;
constexpr std::chrono::milliseconds CDeliveryPolicy::kMaxPause;

CDeliveryPolicy::CDeliveryPolicy(uint32_t seed) : m_rng(seed) {}

DeliveryOutcome CDeliveryPolicy::Classify(const runtime::HttpResponse& response) {
  if (response.ok()) return DeliveryOutcome::kDelivered;
  return response.transient ? DeliveryOutcome::kTransient : DeliveryOutcome::kPermanent;
}

int CDeliveryPolicy::RetryBudget() const {
  assert(Consistent());
  if (m_probing) return 0;
  return std::max(0, kFailuresBeforePause - m_failures - 1);
}

bool CDeliveryPolicy::OnOutcome(DeliveryOutcome outcome, int attempts, long retryAfterMs, Clock::time_point now) {
  assert(Consistent());
  if (outcome != DeliveryOutcome::kTransient) {
    // Any answer but a transient failure shows the collector at work.
    const bool recovered = m_probing || m_step > 0;
    m_failures = 0;
    m_step = 0;
    m_probing = false;
    m_pauseEnd = Clock::time_point{};
    return recovered;
  }
  m_failures += std::max(attempts, 1);
  if (retryAfterMs > 0) {
    Pause(std::min(std::chrono::milliseconds(retryAfterMs), kMaxPause), now);
    return false;
  }
  if (!m_probing && m_failures < kFailuresBeforePause) return false;
  const int shift = std::min(m_step, 16);
  const std::chrono::milliseconds step(std::min<long long>(kMaxPause.count(), kMinPause.count() << shift));
  // Half the step for sure, the other half at random: clients that failed
  // together spread out, and a pause is never close to none (full jitter
  // could draw a few milliseconds and probe an outage at once).
  const long long half = step.count() / 2;
  Pause(std::chrono::milliseconds(half + std::uniform_int_distribution<long long>(0, step.count() - half)(m_rng)), now);
  return false;
}

void CDeliveryPolicy::Pause(std::chrono::milliseconds length, Clock::time_point now) {
  ++m_step;
  m_probing = true;
  m_pauseEnd = now + length;
  assert(Consistent());
}

}  // namespace comm_methodlib
