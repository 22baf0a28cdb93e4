// The task objects and one worker group on their own: routing names, the
// entry's ownership, priority placement and the queue bound. Groups without
// threads keep their queue still, so nothing here depends on timing.

#include <climits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RecordingTask.h"
#include "ThreadPool/PriorityInnerTask.h"
#include "ThreadPool/RouteTable.h"
#include "ThreadPool/ThreadStealWork.h"

namespace {

using comm_methodlib::CPriorityInnerTask;
using comm_methodlib::CThreadStealWork;
using pool_testing::OtherTask;
using pool_testing::Recorder;
using pool_testing::RecordingTask;
using pool_testing::Settings;

// Checks the pool's building blocks without a running pool: first the entry that wraps a task,
// then a worker group's queue. A Recorder counts runs, discards and deletions, so ownership shows
// up as numbers. Each Recorder is declared before the entries and groups whose tasks use it, and
// is therefore destroyed after them. QuietGroup feeds entries in through PushTask and runs them on
// the test's own thread as it takes them out.
Settings Named(const std::string& name) {
  Settings s;
  s.name = name;
  return s;
}

TEST(PriorityInnerTaskTest, RoutingNameIsTheTaskNameOrItsClass) {
  Recorder rec;
  CPriorityInnerTask named(new RecordingTask(rec, 1, Named("uploads")), 0);
  CPriorityInnerTask otherNamed(new OtherTask(rec, 2, Named("uploads")), 0);
  CPriorityInnerTask plain(new RecordingTask(rec, 3), 0);
  CPriorityInnerTask plainToo(new RecordingTask(rec, 4), 0);
  CPriorityInnerTask other(new OtherTask(rec, 5), 0);

  EXPECT_EQ("uploads", named.GetName());
  EXPECT_EQ(named.GetName(), otherNamed.GetName());
  EXPECT_FALSE(plain.GetName().empty());
  EXPECT_EQ(plain.GetName(), plainToo.GetName());
  EXPECT_NE(plain.GetName(), other.GetName());
}

// Threads meeting the same names at once, more names than the table reads
// without its lock: each name gets one number, every thread sees it, and
// no two names share one.
TEST(RouteTableTest, OneNumberPerNameFromEveryThread) {
  comm_methodlib::CRouteTable table;
  const int kNames = 80;
  const int kThreads = 8;
  std::vector<std::vector<uint32_t>> seen(kThreads, std::vector<uint32_t>(kNames));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (int n = 0; n < kNames; ++n) {
          const int name = (n + t * 7) % kNames;  // each thread in its own order
          const uint32_t id = table.IdOf("group-" + std::to_string(name));
          if (round == 0) seen[t][name] = id;
          EXPECT_EQ(seen[t][name], id) << name;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<uint32_t> distinct;
  for (int n = 0; n < kNames; ++n) {
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[0][n], seen[t][n]) << n;
    distinct.insert(seen[0][n]);
    EXPECT_LT(seen[0][n], static_cast<uint32_t>(kNames));
  }
  EXPECT_EQ(static_cast<std::size_t>(kNames), distinct.size());
}

TEST(PriorityInnerTaskTest, ForwardsAndOwnsItsTask) {
  Recorder rec;
  {
    CPriorityInnerTask entry(new RecordingTask(rec, 7), 0);
    entry.Exec();
    entry.Discard();
  }
  ASSERT_EQ(1u, rec.runs().size());
  EXPECT_EQ(7, rec.runs()[0].id);
  EXPECT_EQ(1u, rec.discards().size());
  EXPECT_EQ(1, rec.destroyed.load());
}

TEST(PriorityInnerTaskTest, MovingPassesTheTaskOn) {
  Recorder rec;
  CPriorityInnerTask first(new RecordingTask(rec, 1), 1);
  CPriorityInnerTask second(std::move(first));
  // Reading first after the move is deliberate: the move must leave it null, or two entries would
  // delete one task.
  EXPECT_EQ(nullptr, first.GetTask());
  EXPECT_EQ(1, second.GetPriority());
  CPriorityInnerTask third(new RecordingTask(rec, 2), 0);
  third = std::move(second);  // deletes task 2, takes task 1
  EXPECT_EQ(1, rec.destroyed.load());
  third.Exec();
  // The moved-from entry holds no task, so this call adds no run; only the one through third is
  // recorded.
  first.Exec();
  ASSERT_EQ(1u, rec.runs().size());
  EXPECT_EQ(1, rec.runs()[0].id);
}

TEST(PriorityInnerTaskTest, NullTaskIsHarmless) {
  std::unique_ptr<CPriorityInnerTask> entry(new CPriorityInnerTask(nullptr, 1));
  entry->Exec();
  entry->Discard();
  EXPECT_EQ(nullptr, entry->GetTask());
  entry.reset();  // frees only the entry
}

// Pushes entries into a group without threads of its own and reads its
// queue back through TakeTask, front first.
class QuietGroup {
 public:
  // With zero threads entries stay put until Drain, and the group must be stealable or TakeTask
  // would refuse them.
  explicit QuietGroup(Recorder& rec) : rec_(rec), group_("quiet", 0, true) {}

  void Push(int id, int32_t priority, int32_t limit = 10000) {
    Settings s;
    s.queueLimit = limit;
    group_.PushTask(new CPriorityInnerTask(new RecordingTask(rec_, id, s), priority));
  }
  // Runs each entry as it is taken and reads the order from the recorder, which also keeps earlier
  // runs, so a second call would return those ids again. The last task taken is deleted with e on
  // return, before the caller checks its counts.
  std::vector<int> Drain() {
    std::vector<int> order;
    CPriorityInnerTask e(nullptr, 0);
    while (group_.TakeTask(e)) e.Exec();
    for (const auto& ev : rec_.runs()) order.push_back(ev.id);
    return order;
  }
  CThreadStealWork& group() { return group_; }

 private:
  Recorder& rec_;
  CThreadStealWork group_;
};

// Entries 1 and 2 join at the back, 3 goes in front and 4 in front of 3, giving 4, 3, 1, 2; then 5
// and 6 join at the back.
TEST(ThreadStealWorkTest, PriorityOneGoesBeforeEveryWaitingEntry) {
  Recorder rec;
  QuietGroup q(rec);
  q.Push(1, 0);
  q.Push(2, 0);
  q.Push(3, 1);
  q.Push(4, 1);
  q.Push(5, 2);  // only 1 is special
  q.Push(6, -1);
  EXPECT_EQ((std::vector<int>{4, 3, 1, 2, 5, 6}), q.Drain());
}

// An entry is dropped when the queue already holds more than that entry's limit, so limit n lets
// the queue reach n + 1. In the mixed case five entries wait: limit 2 is refused (5 > 2), limit 5
// joins (5 is not above 5) and makes six, and the next limit 5 is refused (6 > 5).
TEST(ThreadStealWorkTest, QueueBoundIsTheArrivingTasksOwnLimit) {
  struct Push {
    int count;
    int32_t limit;
  };
  struct Case {
    const char* what;
    std::vector<Push> pushes;
    std::size_t queued;
    std::size_t discarded;
  };
  const std::vector<Case> cases = {
      {"default bound lets the queue reach 10001", {{10002, 10000}}, 10001, 1},
      {"limit 0 still takes one entry", {{3, 0}}, 1, 2},
      {"negative limit sets no bound", {{10005, -1}}, 10005, 0},
      {"INT32_MIN sets no bound", {{20, INT32_MIN}}, 20, 0},
      {"each entry measured against its own limit", {{5, 10}, {1, 2}, {1, 5}, {1, 5}}, 6, 2},
      {"an unbounded entry joins a full queue", {{4, 2}, {2, -1}}, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder rec;
    QuietGroup q(rec);
    int id = 0;
    for (const Push& p : c.pushes) {
      for (int i = 0; i < p.count; ++i) q.Push(id++, 0, p.limit);
    }
    EXPECT_EQ(c.queued, q.group().QueuedCount());
    EXPECT_EQ(c.discarded, rec.discards().size());
    // A dropped entry is deleted at once and never runs.
    EXPECT_EQ(static_cast<int>(c.discarded), rec.destroyed.load());
    EXPECT_EQ(c.queued, q.Drain().size());
    EXPECT_EQ(id, rec.destroyed.load());
  }
}

TEST(ThreadStealWorkTest, OnlyStealableGroupsGiveEntriesAway) {
  Recorder rec;
  CThreadStealWork fixed("fixed", 0, false);
  fixed.PushTask(new CPriorityInnerTask(new RecordingTask(rec, 1), 0));
  CPriorityInnerTask out(nullptr, 0);
  EXPECT_FALSE(fixed.TakeTask(out));
  EXPECT_EQ(1u, fixed.QueuedCount());
  EXPECT_EQ(0, rec.destroyed.load());
  // The group deletes what it still holds when it goes.
}

TEST(ThreadStealWorkTest, StoppedGroupDiscardsPushedEntries) {
  Recorder rec;
  CThreadStealWork group("stopped", 0, true);
  group.RequestStop();
  // The group has no threads, so the discard and the deletion must both happen on this thread
  // before PushTask returns.
  group.PushTask(new CPriorityInnerTask(new RecordingTask(rec, 1), 0));
  EXPECT_EQ(0u, group.QueuedCount());
  EXPECT_EQ(1, rec.destroyed.load());
  EXPECT_TRUE(rec.runs().empty());
  EXPECT_EQ(1u, rec.discards().size());
}

}  // namespace
