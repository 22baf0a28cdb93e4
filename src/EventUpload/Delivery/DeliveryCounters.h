#ifndef EVENTUPLOAD_DELIVERY_DELIVERYCOUNTERS_H_
#define EVENTUPLOAD_DELIVERY_DELIVERYCOUNTERS_H_

#include <atomic>
#include <cstdint>

#include "EventUpload/UsageTypes.h"

namespace comm_methodlib {

// What became of one event (or of one of its bodies), worst last: an event
// of several bodies takes the worst of theirs (Worse).
enum class EventOutcome : int {
  kDelivered = 0,
  kRefused,
  kKept,
  kDropQueueFull,
  kDropOutboxFull,
  kDropConsent,
  kDropUnsent,
};

inline EventOutcome Worse(EventOutcome a, EventOutcome b) { return static_cast<int>(a) > static_cast<int>(b) ? a : b; }

// The process's delivery counters behind CEventUploadMgr::deliveryStats.
// Relaxed atomics: each is a tally read now and then, and no other memory
// is published through them. Any thread, also during process exit.
class CDeliveryCounters {
 public:
  // An event posted: its sequence number, from 0.
  uint64_t Accept() { return m_accepted.fetch_add(1, std::memory_order_relaxed); }
  uint64_t accepted() const { return m_accepted.load(std::memory_order_relaxed); }

  // The event numbered `seq` ended as `outcome`.
  void Record(uint64_t seq, EventOutcome outcome);
  void AddAttempts(int n) {
    if (n > 0) m_attempts.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
  }
  void KeptRowDelivered() { m_keptDelivered.fetch_add(1, std::memory_order_relaxed); }
  void KeptRowRefused() { m_keptRefused.fetch_add(1, std::memory_order_relaxed); }
  void KeptRowsExpired(uint64_t n) { m_keptExpired.fetch_add(n, std::memory_order_relaxed); }
  void KeptRowsEvicted(uint64_t n) { m_keptEvicted.fetch_add(n, std::memory_order_relaxed); }
  void KeptRowsPurged(uint64_t n) { m_keptPurged.fetch_add(n, std::memory_order_relaxed); }

  // Whether an event numbered below `seq` was dropped.
  bool DroppedBefore(uint64_t seq) const { return m_firstDropped.load(std::memory_order_relaxed) < seq; }

  // For tests: all back to zero.
  void Reset();

  // The counters; the outbox's size is the caller's.
  DeliveryStats Snapshot() const;

 private:
  std::atomic<uint64_t> m_accepted{0};
  std::atomic<uint64_t> m_outcomes[7] = {};
  std::atomic<uint64_t> m_attempts{0};
  std::atomic<uint64_t> m_keptDelivered{0}, m_keptRefused{0}, m_keptExpired{0}, m_keptEvicted{0}, m_keptPurged{0};
  std::atomic<uint64_t> m_firstDropped{UINT64_MAX};  // the lowest sequence number dropped
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_DELIVERY_DELIVERYCOUNTERS_H_
