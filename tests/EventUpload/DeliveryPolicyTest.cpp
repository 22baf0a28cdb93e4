// The outage decision on a clock the test moves: when to pause, for how
// long, what a probe's outcome does, and what each reply means.
#include <chrono>

#include <gtest/gtest.h>

#include "EventUpload/Delivery/DeliveryPolicy.h"
#include "Runtime/HttpClient.h"

namespace {

using comm_methodlib::CDeliveryPolicy;
using comm_methodlib::DeliveryOutcome;
using std::chrono::milliseconds;
using Clock = CDeliveryPolicy::Clock;

// Status 0 appears twice with opposite verdicts, so the status alone cannot decide: the two rows
// differ in the transport's transient flag and in the number of attempts made.
TEST(DeliveryPolicyTest, RepliesAreClassifiedByWhatTheyMeanForTheEvent) {
  struct Case {
    long status;
    bool transient;  // as the transport judged the last attempt
    int attempts;
    DeliveryOutcome expected;
  };
  const Case cases[] = {
      {200, false, 1, DeliveryOutcome::kDelivered},
      {204, false, 1, DeliveryOutcome::kDelivered},
      {404, false, 1, DeliveryOutcome::kPermanent},
      {400, false, 1, DeliveryOutcome::kPermanent},
      {408, true, 3, DeliveryOutcome::kTransient},
      {429, true, 3, DeliveryOutcome::kTransient},
      {503, true, 3, DeliveryOutcome::kTransient},
      {0, true, 3, DeliveryOutcome::kTransient},   // no connection, or cut short at exit
      {0, false, 0, DeliveryOutcome::kPermanent},  // URL refused before sending
  };
  for (const Case& c : cases) {
    comm_methodlib::runtime::HttpResponse response;
    response.status = c.status;
    response.transient = c.transient;
    response.attempts = c.attempts;
    // The streamed status and attempt count identify the failing row, since every row shares this
    // one assertion.
    EXPECT_EQ(c.expected, CDeliveryPolicy::Classify(response)) << c.status << " " << c.attempts;
  }
}

// The wire's retries are requests too: an outage costs at most three before
// the pause, whether they came as one event's retries or as three events.
TEST(DeliveryPolicyTest, TheWiresRetriesCountTowardThePause) {
  const Clock::time_point t0 = Clock::now();
  CDeliveryPolicy oneEvent(1);
  // The budget counts retries beyond the first send: with no failures yet, 1 send + 2 retries = 3
  // requests.
  EXPECT_EQ(2, oneEvent.RetryBudget());
  oneEvent.OnOutcome(DeliveryOutcome::kTransient, 3, 0, t0);
  EXPECT_FALSE(oneEvent.MayContact(t0 + milliseconds(1)) && oneEvent.PauseEnd() > t0);
  EXPECT_TRUE(oneEvent.Probing());
  EXPECT_EQ(0, oneEvent.RetryBudget()) << "a probe is one request";

  CDeliveryPolicy partial(2);
  partial.OnOutcome(DeliveryOutcome::kTransient, 1, 0, t0);
  // With one request already failed, two are left before the pause: the next send and a single
  // retry, hence a budget of 1.
  EXPECT_EQ(1, partial.RetryBudget()) << "one request failed: two more at most before the pause";
  EXPECT_TRUE(partial.MayContact(t0));
  // Brings the count to 1 + 2 = 3, so failures add up across separate outcomes.
  partial.OnOutcome(DeliveryOutcome::kTransient, 2, 0, t0);
  EXPECT_TRUE(partial.Probing());
}

TEST(DeliveryPolicyTest, ThreeFailuresInARowPauseAndEachFailedProbeDoublesTheCeiling) {
  CDeliveryPolicy policy(42);
  const Clock::time_point t0 = Clock::now();
  // The return value reports the end of an outage, so a failure yields false; only the delivery
  // that ends the pause below yields true.
  EXPECT_FALSE(policy.OnOutcome(DeliveryOutcome::kTransient, 1, 0, t0));
  EXPECT_FALSE(policy.OnOutcome(DeliveryOutcome::kTransient, 1, 0, t0));
  EXPECT_TRUE(policy.MayContact(t0)) << "two failures may be isolated";
  policy.OnOutcome(DeliveryOutcome::kTransient, 1, 0, t0);
  EXPECT_TRUE(policy.Probing());
  EXPECT_LE(policy.PauseEnd(), t0 + milliseconds(5000));
  EXPECT_FALSE(policy.MayContact(t0 + milliseconds(2499))) << "at least half the step is a pause";
  EXPECT_TRUE(policy.MayContact(t0 + milliseconds(5000)));

  // Failed probes: ceilings 10 s, 20 s, ... up to 5 min, never more.
  long long ceiling = 5000;
  // The jittered pause ends somewhere between 2.5 s and 5 s, so starting at the 5 s ceiling makes
  // the next failure a probe's, whatever the seed drew.
  Clock::time_point now = t0 + milliseconds(5000);
  for (int i = 0; i < 12; ++i) {
    // The ceiling runs 10, 20, 40, 80 and 160 s, then 320 s is cut to 300 s, so the later rounds
    // check that the cap holds.
    ceiling = std::min(ceiling * 2, 300000LL);
    policy.OnOutcome(DeliveryOutcome::kTransient, 1, 0, now);
    EXPECT_LE(policy.PauseEnd(), now + milliseconds(ceiling));
    EXPECT_GE(policy.PauseEnd(), now + milliseconds(ceiling / 2));
    // Jump to the exact end of the pause, so that the next failure again belongs to a probe.
    now = policy.PauseEnd();
  }
  EXPECT_TRUE(policy.OnOutcome(DeliveryOutcome::kDelivered, 1, 0, now)) << "a delivered probe ends the outage";
  EXPECT_FALSE(policy.Probing());
  EXPECT_EQ(0, policy.consecutiveFailures());
  // The outage is already over, so a second delivery has nothing to end and returns false.
  EXPECT_FALSE(policy.OnOutcome(DeliveryOutcome::kDelivered, 1, 0, now));
}

// One failure is enough here, without waiting for three, and the pause is exact rather than
// jittered: 900000 ms becomes exactly 300000 ms.
TEST(DeliveryPolicyTest, RetryAfterSetsThePauseAtOnceCappedAtFiveMinutes) {
  const struct {
    long retryAfterMs;
    long long pauseMs;
  } cases[] = {{2000, 2000}, {300000, 300000}, {900000, 300000}};
  for (const auto& c : cases) {
    // A fresh policy per row keeps an earlier row's failure and pause from affecting this one.
    CDeliveryPolicy policy(7);
    const Clock::time_point t0 = Clock::now();
    policy.OnOutcome(DeliveryOutcome::kTransient, 1, c.retryAfterMs, t0);
    EXPECT_EQ(t0 + milliseconds(c.pauseMs), policy.PauseEnd()) << c.retryAfterMs;
    EXPECT_FALSE(policy.MayContact(t0 + milliseconds(c.pauseMs - 1)));
    EXPECT_TRUE(policy.Probing());
  }
}

// A Retry-After pause leaves fewer failures than the pause needs: the probe
// that follows it must pause again by itself, or one more request goes into
// the outage.
TEST(DeliveryPolicyTest, AFailedProbeAfterARetryAfterPausePausesAgainAtOnce) {
  CDeliveryPolicy policy(9);
  const Clock::time_point t0 = Clock::now();
  policy.OnOutcome(DeliveryOutcome::kTransient, 1, 1000, t0);
  const Clock::time_point probeAt = policy.PauseEnd();
  ASSERT_TRUE(policy.MayContact(probeAt));
  ASSERT_TRUE(policy.Probing());
  policy.OnOutcome(DeliveryOutcome::kTransient, 1, 0, probeAt);
  EXPECT_FALSE(policy.MayContact(probeAt + milliseconds(1)));
  EXPECT_GT(policy.PauseEnd(), probeAt);
  EXPECT_TRUE(policy.Probing());
}

TEST(DeliveryPolicyTest, AJitteredPauseSpreadsClientsOverTheUpperHalfOfTheStep) {
  Clock::time_point t0 = Clock::now();
  // Starting from the opposite extremes, 5000 and 0, lets the first seeds replace both values.
  milliseconds shortest(5000), longest(0);
  // Fixed seeds keep the sampled pauses the same from run to run.
  for (uint32_t seed = 0; seed < 200; ++seed) {
    CDeliveryPolicy policy(seed);
    for (int i = 0; i < 3; ++i) policy.OnOutcome(DeliveryOutcome::kTransient, 1, 0, t0);
    const milliseconds pause = std::chrono::duration_cast<milliseconds>(policy.PauseEnd() - t0);
    shortest = std::min(shortest, pause);
    longest = std::max(longest, pause);
  }
  EXPECT_GE(shortest.count(), 2500) << "never close to no pause";
  // Together with the next check this proves real spread: a constant pause, or one confined to the
  // middle of the 2500 to 5000 ms range, would fail at least one of them.
  EXPECT_LT(shortest.count(), 3000);
  EXPECT_GT(longest.count(), 4500);
}

}  // namespace
