// Many submitters, several kinds of groups: every accepted task runs exactly
// once, every task is deleted exactly once. Meant to run under TSan too.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ThreadPool/InnerTask.h"
#include "ThreadPool/StealModelState.h"

namespace {

using comm_methodlib::CInnerTask;
using comm_methodlib::CStealModelState;

// Eight threads add 200,000 counting tasks to one pool, spread over five kinds of group, and each
// task records in a shared tally whether it ran or was discarded, and that it was destroyed. The
// test waits for every task to end, stops and deletes the pool, and only then reads the tally, so
// the plain fields are read after the pool's threads have finished.
struct GroupKind {
  const char* name;
  int32_t threads;
  bool stealable;
  int32_t limit;
};

const GroupKind kGroups[] = {
    {"serial", 1, false, -1},  // order checked per submitter
    {"multi", 3, false, -1},       {"stealable", 1, true, -1},
    {"surplus-only", 0, true, -1}, {"bounded", 1, false, 50},  // drops under load
};
// Index into kGroups, so the serial entry must stay first.
const int kSerial = 0;
const int kGroupCount = sizeof(kGroups) / sizeof(kGroups[0]);

struct Tally {
  // Both vectors get their full size here because atomics can be neither copied nor moved, so the
  // vectors could not grow later.
  explicit Tally(int n) : ran(n), discarded(n) {}
  std::vector<std::atomic<uint8_t>> ran;
  std::vector<std::atomic<uint8_t>> discarded;
  std::atomic<int> ended{0};  // ran or discarded
  std::atomic<int> constructed{0};
  std::atomic<int> destroyed{0};
  // Written only by the serial group's one thread.
  std::vector<int> lastSerial = std::vector<int>(8, -1);
  int serialOutOfOrder = 0;
};

class CountingTask : public CInnerTask {
 public:
  CountingTask(Tally& tally, int id, int group, int submitter)
      : CInnerTask(kGroups[group].name), tally_(tally), id_(id), group_(group), submitter_(submitter) {
    m_param->threadCount = kGroups[group].threads;
    m_param->stealable = kGroups[group].stealable;
    m_param->queueLimit = kGroups[group].limit;
    ++tally_.constructed;
  }
  ~CountingTask() override { ++tally_.destroyed; }

  void Exec() override {
    if (group_ == kSerial) {
      // One submitter's ids only rise, so an id not above the last one seen means reordering; ids
      // of different submitters have no set order.
      if (tally_.lastSerial[submitter_] >= id_) ++tally_.serialOutOfOrder;
      tally_.lastSerial[submitter_] = id_;
    }
    ++tally_.ran[id_];
    ++tally_.ended;
  }
  void Discard() override {
    ++tally_.discarded[id_];
    ++tally_.ended;
  }

 private:
  Tally& tally_;
  int id_;
  int group_;
  int submitter_;
};

TEST(PoolStressTest, EveryTaskEndsOnceUnderLoad) {
  const int kSubmitters = 8;
  const int kPerSubmitter = 25000;
  const int kTotal = kSubmitters * kPerSubmitter;
  Tally tally(kTotal);
  std::unique_ptr<CStealModelState> pool(new CStealModelState);
  pool->Start();

  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s) {
    submitters.emplace_back([&, s] {
      for (int i = 0; i < kPerSubmitter; ++i) {
        const int id = s * kPerSubmitter + i;
        // Submitter 2 at i = 3 gives id 50003 and group (21 + 2) % 5 = 3, "surplus-only".
        pool->AddTask(new CountingTask(tally, id, (i * 7 + s) % kGroupCount, s));
      }
    });
  }
  for (std::thread& t : submitters) t.join();
  // Bounded only so that a lost task fails instead of hanging.
  for (int i = 0; i < 6000 && tally.ended.load() < kTotal; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(pool->Stop());
  pool.reset();

  int ran = 0, discarded = 0, twice = 0, never = 0, discardedUnbounded = 0;
  for (int id = 0; id < kTotal; ++id) {
    const int r = tally.ran[id].load(), d = tally.discarded[id].load();
    ran += r;
    discarded += d;
    // Also catches a task both run and discarded. The sum alone would miss one task ending twice
    // while another is lost.
    if (r + d > 1) ++twice;
    if (r + d == 0) ++never;
    const int s = id / kPerSubmitter, i = id % kPerSubmitter;
    // Works the group out again from the id with the submitters' formula, so the two must change
    // together; only "bounded" may discard.
    if (d != 0 && kGroups[(i * 7 + s) % kGroupCount].limit < 0) ++discardedUnbounded;
  }
  EXPECT_EQ(0, twice);
  EXPECT_EQ(0, never);
  EXPECT_EQ(0, discardedUnbounded);
  EXPECT_EQ(kTotal, ran + discarded);
  EXPECT_EQ(0, tally.serialOutOfOrder);
  EXPECT_EQ(kTotal, tally.constructed.load());
  EXPECT_EQ(kTotal, tally.destroyed.load());
}

}  // namespace
