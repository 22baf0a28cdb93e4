// The delivery stack's parts on their own: the staging's bounds under
// several threads, and the outbox facade on a temporary file.
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EventUpload/Delivery/DeliveryCounters.h"
#include "EventUpload/Delivery/UsageOutbox.h"
#include "EventUpload/Delivery/UsageStaging.h"
#include "Runtime/Settings.h"
#include "support/Platform.h"
#include "support/TempDir.h"

namespace {

using comm_methodlib::CDeliveryCounters;
using comm_methodlib::CUsageOutbox;
using comm_methodlib::CUsageStaging;
using comm_methodlib::OutboxRow;
using comm_methodlib::OutboxStats;
using comm_methodlib::OutboxTarget;
using StageResult = CUsageStaging::StageResult;

// Threads stage bodies at once: however they interleave, what is held
// never passes a bound, what is refused is what did not fit, and TakeAll
// hands out each staged body once, in staging order.
TEST(UsageStagingTest, BoundsHoldUnderSeveralThreads) {
  struct Case {
    const char* name;
    int64_t maxRows;
    int64_t maxBytes;
    int threads;
    int perThread;
    size_t bodyBytes;
    int64_t staged;  // expected held
  };
  const std::vector<Case> cases = {
      {"under both bounds", 1000, 1 << 20, 4, 50, 10, 200},
      {"row bound", 64, 1 << 20, 8, 100, 10, 64},
      {"byte bound", 1000, 100 * 10, 8, 100, 10, 100},
      {"body too large alone", 1000, 5, 4, 10, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CUsageStaging staging(c.maxRows, c.maxBytes);
    std::vector<int> stagedBy(static_cast<size_t>(c.threads), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < c.perThread; ++i) {
          if (staging.Stage(OutboxTarget::kDirect, std::string(c.bodyBytes, 'a' + t % 26)) == StageResult::kStaged) {
            ++stagedBy[static_cast<size_t>(t)];
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    int64_t staged = 0;
    for (int n : stagedBy) staged += n;
    EXPECT_EQ(c.staged, staged);
    EXPECT_EQ(staged, staging.rows());
    EXPECT_EQ(staged * static_cast<int64_t>(c.bodyBytes), staging.bytes());
    EXPECT_EQ(staged == 0, staging.firstStagedMs() == 0);
    const std::vector<OutboxRow> rows = staging.TakeAll();
    EXPECT_EQ(static_cast<size_t>(staged), rows.size());
    for (const OutboxRow& row : rows) EXPECT_EQ(0, row.id);
    EXPECT_EQ(0, staging.rows());
    EXPECT_EQ(0, staging.bytes());
    EXPECT_EQ(0, staging.firstStagedMs());
    // The bounds are given back: one more fits again.
    if (c.staged > 0) {
      EXPECT_EQ(StageResult::kStaged, staging.Stage(OutboxTarget::kCloud, std::string(c.bodyBytes, 'z')));
    }
  }
}

// One thread stages in order: TakeAll answers that order, across shards.
TEST(UsageStagingTest, TakeAllKeepsTheStagingOrder) {
  CUsageStaging staging(100, 1 << 20);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(StageResult::kStaged, staging.Stage(OutboxTarget::kDirect, std::to_string(i)));
  const std::vector<OutboxRow> rows = staging.TakeAll();
  ASSERT_EQ(20u, rows.size());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(std::to_string(i), rows[static_cast<size_t>(i)].body);
}

class UsageOutboxTest : public testing::Test {
 protected:
  void SetUp() override {
    testing_support::SetEnv("KORVEX_USAGE_SPOOL", (dir_.path() + "outbox.db").c_str());
    comm_methodlib::runtime::Settings::Reload();
  }
  void TearDown() override {
    testing_support::UnsetEnv("KORVEX_USAGE_SPOOL");
    comm_methodlib::runtime::Settings::Reload();
  }
  static std::vector<OutboxRow> Rows(int n) {
    std::vector<OutboxRow> rows(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) rows[static_cast<size_t>(i)].body = "body " + std::to_string(i);
    return rows;
  }

  testing_support::TempDir dir_;
  CDeliveryCounters counters_;
};

// Each step on one facade over a fresh file, with what the file then holds.
TEST_F(UsageOutboxTest, EachCallLeavesTheFileAsItsContractSays) {
  CUsageOutbox outbox(&counters_);
  ASSERT_TRUE(outbox.Enabled());
  EXPECT_FALSE(outbox.HasRows());
  EXPECT_FALSE(outbox.HasOwnRowsLeft());
  OutboxStats stats;
  EXPECT_FALSE(outbox.Totals(&stats)) << "no file is made before a row is written";

  ASSERT_TRUE(outbox.Write(Rows(5)));
  EXPECT_TRUE(outbox.HasRows());
  EXPECT_TRUE(outbox.HasOwnRowsLeft());
  ASSERT_TRUE(outbox.Totals(&stats));
  EXPECT_EQ(5, stats.rows);

  // Two sent, one failed, one released, one left unclaimed.
  std::vector<OutboxRow> claimed = outbox.Claim(4);
  ASSERT_EQ(4u, claimed.size());
  EXPECT_EQ("body 0", claimed[0].body);
  outbox.Settle({claimed[0].id, claimed[1].id}, {claimed[2].id}, {claimed[3].id});
  ASSERT_TRUE(outbox.Totals(&stats));
  EXPECT_EQ(3, stats.rows);

  // At the stop: staged rows go in with the rest and the leases are freed.
  outbox.WriteAtStop(Rows(2));
  ASSERT_TRUE(outbox.Totals(&stats));
  EXPECT_EQ(5, stats.rows);

  EXPECT_EQ(5, outbox.Purge());
  EXPECT_FALSE(outbox.HasRows());
  EXPECT_FALSE(outbox.HasOwnRowsLeft());

  // Off: no outbox, and nothing is looked up again.
  testing_support::SetEnv("KORVEX_USAGE_SPOOL", "off");
  comm_methodlib::runtime::Settings::Reload();
  CUsageOutbox off(&counters_);
  EXPECT_FALSE(off.Enabled());
  EXPECT_TRUE(outbox.Enabled()) << "a path once found stays";
}

}  // namespace
