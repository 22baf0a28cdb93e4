#include "EventUpload/Delivery/DeliveryCounters.h"

#include <initializer_list>

namespace comm_methodlib {

namespace {

void LowerTo(std::atomic<uint64_t>& first, uint64_t seq) {
  uint64_t now = first.load(std::memory_order_relaxed);
  while (seq < now && !first.compare_exchange_weak(now, seq, std::memory_order_relaxed)) {
  }
}

}  // namespace

void CDeliveryCounters::Record(uint64_t seq, EventOutcome outcome) {
  m_outcomes[static_cast<int>(outcome)].fetch_add(1, std::memory_order_relaxed);
  if (static_cast<int>(outcome) < static_cast<int>(EventOutcome::kDropQueueFull)) return;
  m_losses.fetch_add(1, std::memory_order_relaxed);
  LowerTo(m_firstDropped, seq);
}

// The newest event posted may be among the rows lost: every flush that
// covers it answers false.
void CDeliveryCounters::Lost(uint64_t n) {
  if (n == 0) return;
  m_losses.fetch_add(n, std::memory_order_relaxed);
  const uint64_t accepted = m_accepted.load(std::memory_order_relaxed);
  if (accepted > 0) LowerTo(m_firstDropped, accepted - 1);
}

void CDeliveryCounters::KeptRowsExpired(uint64_t n) {
  m_keptExpired.fetch_add(n, std::memory_order_relaxed);
  Lost(n);
}

void CDeliveryCounters::KeptRowsEvicted(uint64_t n) {
  m_keptEvicted.fetch_add(n, std::memory_order_relaxed);
  Lost(n);
}

void CDeliveryCounters::Unkeep(uint64_t n) {
  std::atomic<uint64_t>& kept = m_outcomes[static_cast<int>(EventOutcome::kKept)];
  uint64_t now = kept.load(std::memory_order_relaxed);
  uint64_t moved = 0;
  do {
    moved = n < now ? n : now;
  } while (!kept.compare_exchange_weak(now, now - moved, std::memory_order_relaxed));
  m_outcomes[static_cast<int>(EventOutcome::kDropUnsent)].fetch_add(moved, std::memory_order_relaxed);
  Lost(n);
}

void CDeliveryCounters::Reset() {
  m_accepted.store(0, std::memory_order_relaxed);
  for (auto& outcome : m_outcomes) outcome.store(0, std::memory_order_relaxed);
  for (auto* counter : {&m_attempts, &m_keptDelivered, &m_keptRefused, &m_keptExpired, &m_keptEvicted, &m_keptPurged}) {
    counter->store(0, std::memory_order_relaxed);
  }
  m_firstDropped.store(UINT64_MAX, std::memory_order_relaxed);
  m_losses.store(0, std::memory_order_relaxed);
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
