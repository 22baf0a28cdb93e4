#include "EventUpload/Delivery/DeliveryCounters.h"

#include <initializer_list>

namespace comm_methodlib {

void CDeliveryCounters::Record(uint64_t seq, EventOutcome outcome) {
  m_outcomes[static_cast<int>(outcome)].fetch_add(1, std::memory_order_relaxed);
  if (static_cast<int>(outcome) < static_cast<int>(EventOutcome::kDropQueueFull)) return;
  uint64_t first = m_firstDropped.load(std::memory_order_relaxed);
  while (seq < first && !m_firstDropped.compare_exchange_weak(first, seq, std::memory_order_relaxed)) {
  }
}

void CDeliveryCounters::Reset() {
  m_accepted.store(0, std::memory_order_relaxed);
  for (auto& outcome : m_outcomes) outcome.store(0, std::memory_order_relaxed);
  for (auto* counter : {&m_attempts, &m_keptDelivered, &m_keptRefused, &m_keptExpired, &m_keptEvicted, &m_keptPurged}) {
    counter->store(0, std::memory_order_relaxed);
  }
  m_firstDropped.store(UINT64_MAX, std::memory_order_relaxed);
}

DeliveryStats CDeliveryCounters::Snapshot() const {
  const auto get = [this](EventOutcome o) { return m_outcomes[static_cast<int>(o)].load(std::memory_order_relaxed); };
  DeliveryStats s;
  s.accepted = m_accepted.load(std::memory_order_relaxed);
  s.delivered = get(EventOutcome::kDelivered);
  s.refused = get(EventOutcome::kRefused);
  s.kept = get(EventOutcome::kKept);
  s.dropped.queueFull = get(EventOutcome::kDropQueueFull);
  s.dropped.outboxFull = get(EventOutcome::kDropOutboxFull);
  s.dropped.consent = get(EventOutcome::kDropConsent);
  s.dropped.unsent = get(EventOutcome::kDropUnsent);
  s.attempts = m_attempts.load(std::memory_order_relaxed);
  s.keptRows.delivered = m_keptDelivered.load(std::memory_order_relaxed);
  s.keptRows.refused = m_keptRefused.load(std::memory_order_relaxed);
  s.keptRows.expired = m_keptExpired.load(std::memory_order_relaxed);
  s.keptRows.evicted = m_keptEvicted.load(std::memory_order_relaxed);
  s.keptRows.purged = m_keptPurged.load(std::memory_order_relaxed);
  return s;
}

}  // namespace comm_methodlib
