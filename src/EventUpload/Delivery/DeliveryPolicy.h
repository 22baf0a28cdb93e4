#ifndef EVENTUPLOAD_DELIVERY_DELIVERYPOLICY_H_
#define EVENTUPLOAD_DELIVERY_DELIVERYPOLICY_H_

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>

#include "Runtime/Env.h"

namespace comm_methodlib {
namespace runtime {
struct HttpResponse;
}  // namespace runtime

// What one send's outcome means.
enum class DeliveryOutcome {
  kDelivered,  // 2xx: the row may go
  kTransient,  // the wire judged the failure transient: keep it and try later
  kPermanent,  // any other refusal: drop it
};

// One decision about the collector for all events: after
// kFailuresBeforePause transiently failed requests in a row (the wire's
// own retries count, so an outage costs at most that many requests however
// many events wait), or at once on a Retry-After, the collector is not
// contacted for a pause; the pause grows
// exponentially from kMinPause to kMaxPause with equal jitter (uniform between
// half the current step and the step), and a Retry-After sets it instead (capped at
// kMaxPause). The first send after a pause is a probe, sent without the
// transport's own retries; its success ends the outage.
//
// States (m_step > 0 exactly while m_probing):
//   healthy  m_probing false, m_step 0, no pause end. Transient failures
//            count up; kFailuresBeforePause of them, or a Retry-After,
//            start a pause.
//   paused   m_probing true, now < m_pauseEnd: MayContact is false.
//   probing  m_probing true, the pause over: the next send is a probe
//            (RetryBudget 0). A transient outcome pauses again, longer.
// Any outcome but a transient one goes back to healthy (OnOutcome answers
// true when it left a pause or a probe).
//
// Pure state, no I/O; not thread-safe (the upload thread owns it). The
// clock is passed in, so tests need not wait.
class CDeliveryPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFailuresBeforePause = 3;
  static constexpr std::chrono::milliseconds kMinPause{5000};
  static constexpr std::chrono::milliseconds kMaxPause{300000};

  explicit CDeliveryPolicy(uint32_t seed = static_cast<uint32_t>(runtime::RandomBits()));

  // 2xx delivered; what the wire judged transient (HttpResponse::transient,
  // the one place that decides it) transient; anything else permanent.
  static DeliveryOutcome Classify(const runtime::HttpResponse& response);

  // False during a pause.
  bool MayContact(Clock::time_point now) const { return now >= m_pauseEnd; }
  // The next send is a probe: no transport retries.
  bool Probing() const { return m_probing; }
  // The wire's retries the next send may make: none for a probe, and never
  // so many that the requests failed in a row would pass
  // kFailuresBeforePause.
  int RetryBudget() const;
  Clock::time_point PauseEnd() const { return m_pauseEnd; }
  int consecutiveFailures() const { return m_failures; }

  // Records a send's outcome after `attempts` requests (a transient outcome
  // counts each as a failure). True when it ended an outage (a probe was
  // delivered): the caller then replays what was kept.
  bool OnOutcome(DeliveryOutcome outcome, int attempts, long retryAfterMs, Clock::time_point now);
  // Requests made for the send that follows (a token fetched for it): they
  // count with the requests failed in a row, so that the send's retries
  // keep the streak within kFailuresBeforePause, but start no pause.
  void NoteRequests(int requests) { m_failures += std::max(requests, 0); }

 private:
  void Pause(std::chrono::milliseconds length, Clock::time_point now);
  // The states' invariant (see above); checked in debug builds.
  bool Consistent() const { return m_probing == (m_step > 0) && (m_probing || m_pauseEnd == Clock::time_point{}); }

  std::mt19937 m_rng;
  int m_failures = 0;  // requests failed in a row
  int m_step = 0;      // pauses in this outage so far
  bool m_probing = false;
  Clock::time_point m_pauseEnd{};
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_DELIVERY_DELIVERYPOLICY_H_
