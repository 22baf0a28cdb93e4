#ifndef EVENTUPLOAD_DELIVERYPOLICY_H_
#define EVENTUPLOAD_DELIVERYPOLICY_H_

#include <chrono>
#include <cstdint>
#include <random>

namespace comm_methodlib {

namespace runtime {
struct HttpResponse;
}

// What one send's outcome means.
enum class DeliveryOutcome {
  kDelivered,  // 2xx: the row may go
  kTransient,  // no connection, timeout, 408, 429, 5xx: keep it and try later
  kPermanent,  // any other refusal: drop it
};

// One decision about the collector for all events: after
// kFailuresBeforePause transient failures in a row, or at once on a
// Retry-After, the collector is not contacted for a pause; the pause grows
// exponentially from kMinPause to kMaxPause with full jitter (uniform between
// zero and the current step), and a Retry-After sets it instead (capped at
// kMaxPause). The first send after a pause is a probe, sent without the
// transport's own retries; its success ends the outage.
//
// Pure state, no I/O; not thread-safe (the upload thread owns it). The
// clock is passed in, so tests need not wait.
class CDeliveryPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFailuresBeforePause = 3;
  static constexpr std::chrono::milliseconds kMinPause{5000};
  static constexpr std::chrono::milliseconds kMaxPause{300000};

  explicit CDeliveryPolicy(uint32_t seed = std::random_device{}());

  // `stopping`: the process is stopping, so a send cut short (no reply) is
  // transient too.
  static DeliveryOutcome Classify(const runtime::HttpResponse& response, bool stopping);

  // False during a pause.
  bool MayContact(Clock::time_point now) const { return now >= m_pauseEnd; }
  // The next send is a probe: no transport retries.
  bool Probing() const { return m_probing; }
  Clock::time_point PauseEnd() const { return m_pauseEnd; }
  int consecutiveFailures() const { return m_failures; }

  // Records a send's outcome. True when it ended an outage (a probe was
  // delivered): the caller then replays what was kept.
  bool OnOutcome(DeliveryOutcome outcome, long retryAfterMs, Clock::time_point now);

 private:
  void Pause(std::chrono::milliseconds length, Clock::time_point now);

  std::mt19937 m_rng;
  int m_failures = 0;
  int m_step = 0;  // pauses in this outage so far
  bool m_probing = false;
  Clock::time_point m_pauseEnd{};
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_DELIVERYPOLICY_H_
