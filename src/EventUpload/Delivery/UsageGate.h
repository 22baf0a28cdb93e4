#ifndef EVENTUPLOAD_DELIVERY_USAGEGATE_H_
#define EVENTUPLOAD_DELIVERY_USAGEGATE_H_

#include <atomic>

#include "EventUpload/UsageTypes.h"

namespace comm_methodlib {

// Whether a body may be sent, must be held, or is dropped, from the user's
// consent (CUsageConsent), KORVEX_REQUIRE_CONSENT and the user's pause:
//   consent Revoked                        -> kDrop
//   paused, or Unknown and consent required,
//   or a consent file holding no choice     -> kHold
//   otherwise                              -> kSend
//
// The answer is cached. Callers' threads (uploadEvent, a task's Discard)
// read only the cache, one atomic load: they never read the consent file,
// so the purge or wake-up a change triggers never runs on them. The upload
// thread refreshes it (Refresh, the file at most once a second), and a
// change the process makes itself (setConsent, the pause) updates it at once.
//
// Threading: any thread. Trivially destructible atomics.
class CUsageGate {
 public:
  enum class Answer : int { kSend, kHold, kDrop };

  CUsageGate();

  // Any thread: the cached answer.
  Answer Cached() const { return static_cast<Answer>(m_answer.load(std::memory_order_acquire)); }
  bool Revoked() const { return Cached() == Answer::kDrop; }
  // Upload thread (or a caller of setConsent or consent()): looks at the
  // consent file when due and caches the answer anew.
  Answer Refresh();
  // Consent changed to `to` (the change hook, on the thread that saw it).
  void OnConsent(Consent to) { Store(Compute(to)); }

  // The user's pause (any thread). Answers whether it was paused before.
  bool SetPaused(bool paused);
  bool Paused() const { return m_paused.load(std::memory_order_relaxed); }

  // For tests: not paused, and the answer from the cached consent and the
  // settings now.
  void ResetForTest();

 private:
  Answer Compute(Consent consent) const;
  void Store(Answer answer) { m_answer.store(static_cast<int>(answer), std::memory_order_release); }

  std::atomic<bool> m_paused{false};
  std::atomic<int> m_answer{static_cast<int>(Answer::kSend)};
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_DELIVERY_USAGEGATE_H_
