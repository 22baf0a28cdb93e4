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
  // Kept rows the outbox let go (age, bounds): losses, as a drop is.
  void KeptRowsExpired(uint64_t n);
  void KeptRowsEvicted(uint64_t n);
  // `n` bodies counted as kept when staged were not written after all:
  // counted as dropped unsent instead (at most the kept count: an event of
  // several bodies was counted once).
  void Unkeep(uint64_t n);
  void KeptRowsPurged(uint64_t n) { m_keptPurged.fetch_add(n, std::memory_order_relaxed); }

  // Whether an event numbered below `seq` was dropped, or a loss (a kept
  // row let go, a staged body not written) came after it was posted.
  bool DroppedBefore(uint64_t seq) const { return m_firstDropped.load(std::memory_order_relaxed) < seq; }
  // Drops and losses so far: a waiting flush compares it before and after.
  uint64_t losses() const { return m_losses.load(std::memory_order_relaxed); }

  // For tests: all back to zero.
  void Reset();

  // The counters; the outbox's size is the caller's.
  DeliveryStats Snapshot() const;

 private:
  std::atomic<uint64_t> m_accepted{0};
  std::atomic<uint64_t> m_outcomes[7] = {};
  std::atomic<uint64_t> m_attempts{0};
  std::atomic<uint64_t> m_keptDelivered{0}, m_keptRefused{0}, m_keptExpired{0}, m_keptEvicted{0}, m_keptPurged{0};
  // A loss of rows, which carry no sequence number: it may be any event
  // posted so far.
  void Lost(uint64_t n);

  std::atomic<uint64_t> m_firstDropped{UINT64_MAX};  // the lowest sequence number dropped
  std::atomic<uint64_t> m_losses{0};
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_DELIVERY_DELIVERYCOUNTERS_H_
