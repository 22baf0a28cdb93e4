// The pool end to end: dispatcher, groups, surplus threads and the stop.
// Each test drives a pool state of its own (the object behind the pool
// singleton), so tests can start, stop and count threads freely.

#include <algorithm>
#ifndef _WIN32
#include <dirent.h>
#include <sys/resource.h>
#endif
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RecordingTask.h"
#include "Runtime/Settings.h"
#include "ThreadPool/PoolThread.h"
#include "ThreadPool/StealModelState.h"
#include "ThreadPool/ThreadPoolStealModel.h"
#include "ThreadPool/ThreadStealWork.h"
#include "support/LogCapture.h"
#include "support/Platform.h"
#include "support/Sanitizer.h"

namespace {

using comm_methodlib::CInnerTask;
using comm_methodlib::CStealModelState;
using comm_methodlib::CThreadPoolStealModel;
using pool_testing::Event;
using pool_testing::Gate;
using pool_testing::OtherTask;
using pool_testing::Recorder;
using pool_testing::RecordingTask;
using pool_testing::Settings;
using pool_testing::Signal;
using testing_support::LogCapture;
using Clock = std::chrono::steady_clock;

using testing_support::ThreadCount;

// A joined thread can stay listed for a moment after the join has
// returned: the kernel wakes the joiner before it unlists the thread. The
// limit only turns a hang into a failure.
void WaitUntilUnlisted(uint64_t tid) {
  for (int i = 0; i < 1000 && testing_support::ThreadListed(tid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The thread count once threads just joined are unlisted: waits, bounded,
// for `expected` and returns the count it last saw.
int SettledThreadCount(int expected) {
  int n = ThreadCount();
  for (int i = 0; i < 1000 && n != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = ThreadCount();
  }
  return n;
}

// The thread count before a test starts threads. A first thread is started
// and joined beforehand, so that runtime helper threads (a sanitizer's
// background thread) already exist and do not count against the pool.
int BaselineThreadCount() {
  uint64_t tid = 0;
  std::thread([&tid] { tid = testing_support::CurrentThreadId(); }).join();
  WaitUntilUnlisted(tid);
  return ThreadCount();
}

Settings Group(const std::string& name, int32_t threads = 1, bool stealable = false) {
  Settings s;
  s.name = name;
  s.threadCount = threads;
  s.stealable = stealable;
  return s;
}

std::set<std::thread::id> Threads(const std::vector<Event>& events) {
  std::set<std::thread::id> ids;
  for (const Event& e : events) ids.insert(e.thread);
  return ids;
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) {
      had_ = true;
      old_ = old;
    }
    if (value != nullptr) {
      testing_support::SetEnv(name, value);
    } else {
      testing_support::UnsetEnv(name);
    }
    comm_methodlib::runtime::Settings::Reload();
  }
  ~ScopedEnv() {
    if (had_) {
      testing_support::SetEnv(name_, old_.c_str());
    } else {
      testing_support::UnsetEnv(name_);
    }
    comm_methodlib::runtime::Settings::Reload();
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

const char kTimeoutVar[] = "KORVEX_SHUTDOWN_TIMEOUT_MS";

class PoolTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ASSERT_TRUE(pool_->Stop());
    pool_.reset();
    // Every entry ended in exactly one way, and was deleted once.
    EXPECT_EQ(rec_.constructed.load(), rec_.destroyed.load());
  }

  void Add(CInnerTask* task) { pool_->AddTask(task); }

  Recorder rec_;
  std::unique_ptr<CStealModelState> pool_{new CStealModelState};
};

TEST_F(PoolTest, TasksOfOneClassShareAGroupAndEachClassGetsItsOwn) {
  pool_->Start();
  for (int i = 0; i < 20; ++i) {
    Add(new RecordingTask(rec_, i));
    Add(new OtherTask(rec_, 100 + i));
  }
  ASSERT_TRUE(rec_.WaitForRuns(40));
  std::vector<Event> plain, other;
  for (const Event& e : rec_.runs()) (e.id < 100 ? plain : other).push_back(e);
  ASSERT_EQ(1u, Threads(plain).size());
  ASSERT_EQ(1u, Threads(other).size());
  EXPECT_NE(*Threads(plain).begin(), *Threads(other).begin());
}

TEST_F(PoolTest, FirstTaskOfANameFixesThreadCountAndStealing) {
  const int before = BaselineThreadCount();
  pool_->Start();
  Add(new RecordingTask(rec_, 0, Group("shared", 1, false)));
  // Same name from another class, asking for four threads and stealing.
  for (int i = 1; i < 50; ++i) {
    Add(new OtherTask(rec_, i, Group("shared", 4, true),
                      [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); }));
  }
  ASSERT_TRUE(rec_.WaitForRuns(50));
  EXPECT_EQ(1u, Threads(rec_.runs()).size());
  // Dispatcher, four surplus threads, one group thread.
  EXPECT_EQ(before + 6, ThreadCount());
}

TEST(PoolGroupsTest, GroupWithoutThreadsRunsOnlyByStealing) {
  struct Case {
    int32_t threads;
    bool stealable;
    bool runs;
  };
  const std::vector<Case> cases = {{0, true, true}, {-3, true, true}, {0, false, false}, {-1, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "threads " << c.threads << ", stealable " << c.stealable);
    Recorder rec;
    CStealModelState pool;
    const int before = BaselineThreadCount();
    pool.Start();
    pool.AddTask(new RecordingTask(rec, 1, Group("threadless", c.threads, c.stealable)));
    // Routed after it: when both have run, surplus passes have visited the
    // threadless group after its entry arrived.
    pool.AddTask(new RecordingTask(rec, 2, Group("marker")));
    pool.AddTask(new RecordingTask(rec, 3, Group("probe", 0, true)));
    ASSERT_TRUE(rec.WaitForRuns(c.runs ? 3 : 2));
    std::set<int> ran;
    for (const Event& e : rec.runs()) ran.insert(e.id);
    EXPECT_EQ(c.runs, ran.count(1) == 1);
    EXPECT_EQ(before + 5 + 1, ThreadCount());  // only "marker" has a thread
    ASSERT_TRUE(pool.Stop());
    EXPECT_EQ(3, rec.destroyed.load());
    EXPECT_EQ(c.runs ? 3u : 2u, rec.runs().size());
  }
}

TEST(PoolGroupsTest, StealPassTakesOneFrontEntryPerStealableGroup) {
  // Groups made directly and no thread started: the passes are ours alone.
  Recorder rec;
  CStealModelState pool;
  const auto fill = [&](const Settings& s, int firstId) {
    comm_methodlib::CPriorityInnerTask probe(new RecordingTask(rec, -1, s), 0);
    auto group = pool.GetWorker(&probe);
    for (int i = 0; i < 3; ++i) {
      group->PushTask(new comm_methodlib::CPriorityInnerTask(new RecordingTask(rec, firstId + i, s), 0));
    }
  };
  fill(Group("a", 0, true), 10);
  fill(Group("fixed", 0, false), 20);
  fill(Group("b", 0, true), 30);

  EXPECT_TRUE(pool.StealOnce());
  EXPECT_EQ((std::vector<int>{10, 30}), rec.runIds());
  EXPECT_TRUE(pool.StealOnce());
  EXPECT_TRUE(pool.StealOnce());
  EXPECT_FALSE(pool.StealOnce());
  EXPECT_EQ((std::vector<int>{10, 30, 11, 31, 12, 32}), rec.runIds());
  EXPECT_TRUE(pool.Stop());
  EXPECT_EQ(12, rec.destroyed.load());  // three probes, nine entries
}

TEST_F(PoolTest, QueueReaches10001AndDispatcherDiscardsBeyond) {
  pool_->Start();
  Signal started;
  Gate gate;
  Add(new RecordingTask(rec_, 0, Settings(), [&] {
    started.Set();
    gate.Wait();
  }));
  started.Wait();  // the group thread holds entry 0; the queue is empty
  for (int i = 1; i <= 10006; ++i) Add(new RecordingTask(rec_, i));
  ASSERT_TRUE(rec_.WaitForDiscards(5));
  gate.Open();
  ASSERT_TRUE(rec_.WaitForRuns(10002));

  std::vector<int> expected;
  for (int i = 0; i <= 10001; ++i) expected.push_back(i);
  EXPECT_EQ(expected, rec_.runIds());
  std::vector<int> discarded;
  for (const Event& e : rec_.discards()) discarded.push_back(e.id);
  // Two queues may refuse (the dispatcher's bound on this thread while the
  // dispatcher is busy, the group's on the dispatcher), so the refusals come
  // in no set order; which tasks are refused is exact.
  std::sort(discarded.begin(), discarded.end());
  EXPECT_EQ((std::vector<int>{10002, 10003, 10004, 10005, 10006}), discarded);
  // Refused by the group on the dispatcher, or, when the dispatcher has not
  // yet taken its queue, by the dispatcher's own bound on this thread: never
  // on the group's thread.
  for (const Event& e : rec_.discards()) EXPECT_NE(rec_.runs()[0].thread, e.thread);
}

// Before Start nothing drains the dispatcher's queue, so its bound shows
// directly: the same rule as a group's, refused tasks discarded on the
// caller's thread.
TEST(PoolDispatcherQueueTest, BoundIsTheArrivingTasksOwnLimit) {
  struct Add {
    int count;
    int32_t limit;
  };
  struct Case {
    const char* what;
    std::vector<Add> adds;
    std::vector<int> refused;
  };
  const std::vector<Case> cases = {
      {"default bound lets the queue reach 10001", {{10003, 10000}}, {10001, 10002}},
      {"limit 0 still takes one task", {{3, 0}}, {1, 2}},
      {"negative limit sets no bound", {{10005, -1}}, {}},
      {"INT32_MIN sets no bound", {{20, INT32_MIN}}, {}},
      {"each task measured against its own limit", {{5, 10}, {1, 2}, {1, 5}, {1, 5}}, {5, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder rec;
    CStealModelState pool;
    int id = 0;
    for (const Add& a : c.adds) {
      Settings s;
      s.queueLimit = a.limit;
      for (int i = 0; i < a.count; ++i) pool.AddTask(new RecordingTask(rec, id++, s));
    }
    std::vector<int> refused;
    for (const Event& e : rec.discards()) {
      refused.push_back(e.id);
      EXPECT_EQ(std::this_thread::get_id(), e.thread);
    }
    EXPECT_EQ(c.refused, refused);
    EXPECT_EQ(static_cast<int>(c.refused.size()), rec.destroyed.load());  // deleted at once
    const int accepted = id - static_cast<int>(c.refused.size());
    pool.Start();
    ASSERT_TRUE(rec.WaitForRuns(static_cast<std::size_t>(accepted)));
    ASSERT_TRUE(pool.Stop());
    EXPECT_EQ(static_cast<std::size_t>(accepted), rec.runs().size());
    EXPECT_EQ(id, rec.destroyed.load());
  }
}

TEST_F(PoolTest, SecondStartAddsFourSurplusThreadsAndNoDispatcher) {
  const int before = BaselineThreadCount();
  pool_->Start();
  EXPECT_EQ(before + 5, ThreadCount());
  pool_->Start();
  EXPECT_EQ(before + 9, ThreadCount());

  // Eight stealable entries that only finish once all eight run at once.
  std::atomic<int> arrived{0};
  Gate all;
  for (int i = 0; i < 8; ++i) {
    Add(new RecordingTask(rec_, i, Group("meeting", 0, true), [&] {
      if (++arrived == 8) all.Open();
      all.Wait();
    }));
  }
  ASSERT_TRUE(rec_.WaitForRuns(8));
  EXPECT_EQ(8, arrived.load());
  EXPECT_EQ(8u, Threads(rec_.runs()).size());
}

#ifndef _WIN32
// Context switches so far of each thread of this process, from /proc.
std::map<std::string, uint64_t> SwitchesByThread() {
  std::map<std::string, uint64_t> switches;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
      std::string key;
      uint64_t total = 0;
      while (status >> key) {
        uint64_t value = 0;
        if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
          status >> value;
          total += value;
        }
      }
      switches[e->d_name] = total;
    }
    closedir(dir);
  }
  return switches;
}

// Once its work is done no pool thread wakes (before, the surplus threads
// polled ten times a second each); stealable work on a group without
// threads still wakes a surplus thread to run it.
#endif

TEST(PoolIdleTest, IdlePoolSleepsUntilStealableWorkArrives) {
#ifdef _WIN32
  GTEST_SKIP() << "counts each thread's context switches in /proc; Windows has no such count";
#else
  Recorder rec;
  CStealModelState pool;
  BaselineThreadCount();
  const std::map<std::string, uint64_t> before = SwitchesByThread();
  pool.Start();
  pool.AddTask(new RecordingTask(rec, 1, Group("worker")));
  pool.AddTask(new RecordingTask(rec, 2, Group("threadless", 0, true)));
  ASSERT_TRUE(rec.WaitForRuns(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const std::map<std::string, uint64_t> start = SwitchesByThread();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  uint64_t woken = 0;
  for (const auto& t : SwitchesByThread()) {
    if (before.count(t.first) != 0) continue;  // not a pool thread
    const auto s = start.find(t.first);
    woken += t.second - (s == start.end() ? 0 : s->second);
  }
  EXPECT_LT(woken, 5u);

  pool.AddTask(new RecordingTask(rec, 3, Group("threadless", 0, true)));
  ASSERT_TRUE(rec.WaitForRuns(3));
  ASSERT_TRUE(pool.Stop());
#endif
}

TEST_F(PoolTest, TasksAddedBeforeStartRunOnceStarted) {
  for (int i = 0; i < 10; ++i) Add(new RecordingTask(rec_, i));
  EXPECT_TRUE(rec_.runs().empty());
  pool_->Start();
  ASSERT_TRUE(rec_.WaitForRuns(10));
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), rec_.runIds());
}

TEST(PoolOrderTest, OneThreadGroupRunsInPostingOrder) {
  for (int submitters : {1, 4}) {
    SCOPED_TRACE(testing::Message() << submitters << " submitters");
    Recorder rec;
    CStealModelState pool;
    pool.Start();
    const int perSubmitter = 5000 / submitters;
    std::vector<std::thread> threads;
    for (int t = 0; t < submitters; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < perSubmitter; ++i) {
          Settings s;
          s.queueLimit = -1;
          pool.AddTask(new RecordingTask(rec, t * perSubmitter + i, s));
        }
      });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(rec.WaitForRuns(static_cast<std::size_t>(submitters * perSubmitter)));
    std::vector<int> last(submitters, -1);
    for (int id : rec.runIds()) {
      const int t = id / perSubmitter;
      EXPECT_LT(last[t], id);
      last[t] = id;
    }
    EXPECT_EQ(1u, Threads(rec.runs()).size());
    ASSERT_TRUE(pool.Stop());
  }
}

// What a task learnt of its Prepare calls.
struct PrepareProbe {
  std::atomic<int> calls{0};
  std::atomic<int> callsBeforeExec{-1};
  std::thread::id thread;
};

class PreparingTask : public RecordingTask {
 public:
  PreparingTask(Recorder& rec, int id, const Settings& settings, PrepareProbe& probe, bool throws)
      : RecordingTask(rec, id, settings), probe_(probe), throws_(throws) {}
  void Prepare() override {
    probe_.thread = std::this_thread::get_id();
    ++probe_.calls;
    if (throws_) throw std::runtime_error("prepare failed");
  }
  void Exec() override {
    probe_.callsBeforeExec = probe_.calls.load();
    RecordingTask::Exec();
  }

 private:
  PrepareProbe& probe_;
  bool throws_;
};

// A task of a group offers the entry next in line its Prepare, once per
// offer, on the offering thread and before that entry's Exec. Entries
// further back, those of other groups and offers from threads outside a
// group get nothing; a Prepare that throws changes nothing else.
TEST(PoolPrepareTest, AWaitingTaskLetsOnlyTheNextEntryOfItsGroupPrepare) {
  for (bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "Prepare throws" : "Prepare returns");
    Recorder rec;
    CStealModelState pool;
    pool.Start();
    Settings group;
    group.name = "prepare.group";
    Settings elsewhere;
    elsewhere.name = "prepare.elsewhere";
    PrepareProbe second, third, other;
    Gate gate;
    Signal started[2];
    std::thread::id offering;
    pool.AddTask(new RecordingTask(rec, 1, group, [&] {
      offering = std::this_thread::get_id();
      started[0].Set();
      gate.Wait();
      // Offers until the second entry has been routed here, then once more.
      // Bounded well below the wait for the runs, so that a fault fails.
      for (int i = 0; i < 5000 && second.calls.load() == 0; ++i) {
        comm_methodlib::CThreadStealWork::PrepareNextOfThisThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      comm_methodlib::CThreadStealWork::PrepareNextOfThisThread();
    }));
    pool.AddTask(new RecordingTask(rec, 5, elsewhere, [&] {
      started[1].Set();
      gate.Wait();
    }));
    started[0].Wait();
    started[1].Wait();
    pool.AddTask(new PreparingTask(rec, 2, group, second, throws));
    pool.AddTask(new PreparingTask(rec, 3, group, third, throws));
    pool.AddTask(new PreparingTask(rec, 4, elsewhere, other, throws));
    comm_methodlib::CThreadStealWork::PrepareNextOfThisThread();  // the test's thread: no group
    gate.Open();
    EXPECT_TRUE(rec.WaitForRuns(5));
    EXPECT_EQ(2, second.callsBeforeExec.load());
    EXPECT_EQ(offering, second.thread);
    EXPECT_EQ(0, third.calls.load());
    EXPECT_EQ(0, other.calls.load());
    ASSERT_TRUE(pool.Stop());
  }
}

// A task's WaitUntil on its group thread ends at its time, or at once when
// the stop begins: a wait of an hour neither holds the stop past its bound
// (Stop would give up on the thread) nor ends in success.
TEST(PoolWaitTest, WaitUntilEndsAtItsTimeOrWhenTheStopBegins) {
  ScopedEnv timeout(kTimeoutVar, "1000");
  // Left to the thread, should the stop give up on it.
  struct Shared {
    Recorder rec;
    CStealModelState pool;
    std::atomic<int> shortWait{-1};
    std::atomic<int> longWait{-1};
    Signal waiting;
  };
  Shared* shared = new Shared;
  shared->pool.Start();
  shared->pool.AddTask(new RecordingTask(shared->rec, 1, Group("waiting"), [shared] {
    shared->shortWait = CThreadPoolStealModel::WaitUntil(Clock::now() + std::chrono::milliseconds(20)) ? 1 : 0;
  }));
  shared->pool.AddTask(new RecordingTask(shared->rec, 2, Group("waiting"), [shared] {
    shared->waiting.Set();
    shared->longWait = CThreadPoolStealModel::WaitUntil(Clock::now() + std::chrono::hours(1)) ? 1 : 0;
  }));
  shared->waiting.Wait();
  EXPECT_EQ(1, shared->shortWait.load());
  const bool clean = shared->pool.Stop();
  EXPECT_TRUE(clean);
  if (!clean) return;
  EXPECT_EQ(0, shared->longWait.load());
  EXPECT_EQ(2u, shared->rec.runs().size());
  delete shared;
}

class DiscardThrows : public RecordingTask {
 public:
  using RecordingTask::RecordingTask;
  void Discard() override { throw std::runtime_error("discard failed"); }
};

TEST_F(PoolTest, ExceptionsFromTasksAreLoggedAndThreadsGoOn) {
  LogCapture log;
  pool_->Start();
  Signal started;
  Gate gate;
  const Settings group = Group("errors");
  Add(new RecordingTask(rec_, 0, group, [&] {
    started.Set();
    gate.Wait();
  }));
  started.Wait();
  Add(new RecordingTask(rec_, 1, group, [] { throw std::runtime_error("boom"); }));
  Add(new RecordingTask(rec_, 2, group, [] { throw 42; }));
  Settings tight = group;
  tight.queueLimit = 1;
  Add(new DiscardThrows(rec_, 3, tight));  // queue holds 2 > 1: dropped
  Add(new RecordingTask(rec_, 4, group));
  // Routed after the others: once it has run, they are all in the queue.
  Add(new RecordingTask(rec_, 5, Group("marker")));
  ASSERT_TRUE(rec_.WaitForRuns(1));
  gate.Open();
  ASSERT_TRUE(rec_.WaitForRuns(3));
  EXPECT_EQ((std::vector<int>{5, 0, 4}), rec_.runIds());
  EXPECT_EQ(1u, Threads({rec_.runs()[1], rec_.runs()[2]}).size());
  EXPECT_EQ(1u, log.matching("boom").size());
  EXPECT_EQ(3u, log.matching("threw").size()) << log.text();
  EXPECT_EQ(1u, log.matching("discard failed").size());
  for (const auto& r : log.matching("threw")) EXPECT_EQ("ERROR", r.level);
}

TEST_F(PoolTest, StopRunsWhatIsQueuedThenJoinsEveryThread) {
  ScopedEnv timeout(kTimeoutVar, "60000");
  const int before = BaselineThreadCount();
  pool_->Start();
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::microseconds(100)); };
  for (int i = 0; i < 200; ++i) Add(new RecordingTask(rec_, i, Settings(), pause));
  for (int i = 200; i < 250; ++i) Add(new RecordingTask(rec_, i, Group("stolen", 0, true), pause));
  for (int i = 250; i < 300; ++i) Add(new RecordingTask(rec_, i, Group("pair", 2), pause));
  EXPECT_TRUE(pool_->Stop());
  EXPECT_EQ(300u, rec_.runs().size());
  EXPECT_EQ(300, rec_.destroyed.load());
  EXPECT_EQ(before, SettledThreadCount(before));
}

// Stop called while the dispatcher sleeps, or has only just been woken for
// what was added a moment before: whatever was added still runs, in a group
// made before or by that very task, and every thread is joined.
TEST(PoolStopTest, StopRightAfterAddStillRunsWhatWasAdded) {
  ScopedEnv timeout(kTimeoutVar, "5000");
  struct Case {
    const char* what;
    bool groupExists;  // its group was made by an earlier task
    int tasks;
  };
  const Case cases[] = {
      {"one task, group made before", true, 1},
      {"one task, new group", false, 1},
      {"a burst, new group", false, 20},
  };
  const int before = BaselineThreadCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int round = 0; round < 30; ++round) {
      Recorder rec;
      std::unique_ptr<CStealModelState> pool(new CStealModelState);
      pool->Start();
      if (c.groupExists) {
        pool->AddTask(new RecordingTask(rec, -1, Group("late")));
      } else {
        pool->AddTask(new RecordingTask(rec, -1, Group("marker")));
      }
      ASSERT_TRUE(rec.WaitForRuns(1));
      // Long enough for the dispatcher to be back asleep, most rounds.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (int i = 0; i < c.tasks; ++i) pool->AddTask(new RecordingTask(rec, i, Group("late")));
      const bool clean = pool->Stop();
      if (!clean || SettledThreadCount(before) != before) {
        pool.release();  // a thread was left running: its state must stay
        FAIL() << "a thread outlived the stop, round " << round;
      }
      EXPECT_EQ(static_cast<size_t>(c.tasks) + 1, rec.runs().size()) << "round " << round;
      pool.reset();
      EXPECT_EQ(rec.constructed.load(), rec.destroyed.load());
    }
  }
}

TEST_F(PoolTest, StopDropsWhatIsLeftAtTheDeadline) {
  ScopedEnv timeout(kTimeoutVar, "400");  // tasks' deadline 100 ms earlier
  LogCapture log;
  pool_->Start();
  std::atomic<Clock::rep> stopCalled{0};
  Signal started;
  // Like an abortable network call: gives up at this stop's deadline.
  const auto abortable = [&] {
    started.Set();
    for (;;) {
      const Clock::time_point called{Clock::duration(stopCalled.load())};
      if (stopCalled.load() != 0 && CThreadPoolStealModel::IsStopping() &&
          CThreadPoolStealModel::StopDeadline() > called && Clock::now() >= CThreadPoolStealModel::StopDeadline()) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  for (int i = 0; i < 5; ++i) Add(new RecordingTask(rec_, i, Settings(), abortable));
  Add(new RecordingTask(rec_, 5, Group("threadless", 0, false)));
  started.Wait();
  stopCalled = Clock::now().time_since_epoch().count();
  EXPECT_TRUE(pool_->Stop());
  EXPECT_EQ((std::vector<int>{0}), rec_.runIds());
  EXPECT_EQ(6, rec_.destroyed.load());
  EXPECT_EQ(5u, rec_.discards().size());  // no task vanishes without Discard
  EXPECT_EQ(1u, log.matching("5 queued tasks dropped unrun").size()) << log.text();
}

// Its Discard runs `hold` first: holds up the dispatcher, which discards it.
class DiscardHolds : public RecordingTask {
 public:
  DiscardHolds(Recorder& rec, int id, const Settings& s, std::function<void()> hold)
      : RecordingTask(rec, id, s), hold_(std::move(hold)) {}
  void Discard() override {
    hold_();
    RecordingTask::Discard();
  }

 private:
  std::function<void()> hold_;
};

TEST_F(PoolTest, NothingStartsPastTheDeadlineWhileTheDispatcherStillRoutes) {
  ScopedEnv timeout(kTimeoutVar, "1000");  // tasks' deadline 250 ms earlier
  LogCapture log;
  pool_->Start();
  std::atomic<Clock::rep> stopCalled{0};
  const auto pastThisDeadline = [&] {
    const Clock::time_point called{Clock::duration(stopCalled.load())};
    return stopCalled.load() != 0 && CThreadPoolStealModel::IsStopping() &&
           CThreadPoolStealModel::StopDeadline() > called && Clock::now() >= CThreadPoolStealModel::StopDeadline();
  };
  // Bounded only so that a broken pool fails instead of hanging.
  const auto waitUntil = [](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    for (const Clock::time_point end = Clock::now() + limit; !done() && Clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  Signal started;
  Add(new RecordingTask(rec_, 0, Group("busy"), [&] {
    started.Set();
    waitUntil(pastThisDeadline, std::chrono::seconds(60));
  }));
  Add(new RecordingTask(rec_, 1, Group("busy")));  // waits behind task 0
  Settings held = Group("held", 0);                // no threads: its entry stays queued
  Add(new RecordingTask(rec_, 2, held));
  Add(new RecordingTask(rec_, 9, Group("marker")));
  ASSERT_TRUE(rec_.WaitForRuns(1));  // the marker: everything before it is routed
  started.Wait();
  // Over its bound: the dispatcher discards it and is held there past the
  // deadline, long enough for task 1 to start if the busy group would let it.
  held.queueLimit = 0;
  Add(new DiscardHolds(rec_, 3, held, [&] {
    waitUntil(pastThisDeadline, std::chrono::seconds(60));
    waitUntil([&] { return rec_.runs().size() > 2; }, std::chrono::milliseconds(50));
  }));
  Add(new RecordingTask(rec_, 4, Group("busy")));  // behind task 3, never routed
  stopCalled = Clock::now().time_since_epoch().count();
  EXPECT_TRUE(pool_->Stop());
  EXPECT_EQ((std::vector<int>{9, 0}), rec_.runIds());
  EXPECT_EQ(4u, rec_.discards().size());
  EXPECT_EQ(1u, log.matching("3 queued tasks dropped unrun").size()) << log.text();
}

TEST(PoolStopTest, StuckTaskIsLeftRunningAndItsStateKept) {
  ScopedEnv timeout(kTimeoutVar, "100");
  LogCapture log;
  // Leaked with the pool state: the stuck thread still uses them.
  static Recorder* rec;
  static Gate* gate;
  rec = new Recorder;
  gate = new Gate;
  static CStealModelState* pool;
  pool = new CStealModelState;
  pool->Start();
  Signal started;
  for (int i = 0; i < 3; ++i) {
    pool->AddTask(new RecordingTask(*rec, i, Settings(), [&started] {
      started.Set();
      gate->Wait();
    }));
  }
  started.Wait();
  EXPECT_FALSE(pool->Stop());
  EXPECT_FALSE(pool->Stop());  // again: the same answer, nothing done
  EXPECT_EQ(1u, log.matching("left running").size()) << log.text();
  EXPECT_EQ(0, rec->destroyed.load());

  // Released late, the task ends; its thread starts nothing more.
  gate->Open();
  ASSERT_TRUE(rec->WaitForRuns(1));
  for (int i = 0; i < 6000 && rec->destroyed.load() < 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(1, rec->destroyed.load());
  EXPECT_EQ(1u, rec->runs().size());
}

TEST_F(PoolTest, AfterStopNothingStartsOrRuns) {
  const int before = BaselineThreadCount();
  pool_->Start();
  ASSERT_TRUE(pool_->Stop());
  EXPECT_EQ(before, SettledThreadCount(before));
  pool_->Start();
  EXPECT_EQ(before, SettledThreadCount(before));
  Add(new RecordingTask(rec_, 1));  // discarded at once, on this thread
  EXPECT_EQ(1, rec_.destroyed.load());
  EXPECT_TRUE(rec_.runs().empty());
  ASSERT_EQ(1u, rec_.discards().size());
  EXPECT_EQ(std::this_thread::get_id(), rec_.discards()[0].thread);
}

TEST_F(PoolTest, StopWithoutStartDiscardsQueuedTasks) {
  for (int i = 0; i < 3; ++i) Add(new RecordingTask(rec_, i));
  ASSERT_TRUE(pool_->Stop());
  EXPECT_EQ(3, rec_.destroyed.load());
  EXPECT_TRUE(rec_.runs().empty());
  EXPECT_EQ(3u, rec_.discards().size());
}

TEST(PoolStopTest, StopFromInsideATaskReturnsInsteadOfDeadlocking) {
  static Recorder* rec;  // leaked with the pool (see below)
  rec = new Recorder;
  static CStealModelState* pool;
  pool = new CStealModelState;
  pool->Start();
  std::atomic<int> inner{-1};
  pool->AddTask(new RecordingTask(*rec, 0, Settings(), [&inner] { inner = pool->Stop() ? 1 : 0; }));
  ASSERT_TRUE(rec->WaitForRuns(1));
  // It cannot join its own thread, so the state must stay.
  EXPECT_EQ(0, inner.load());
  EXPECT_FALSE(pool->Stop());
}

TEST(PoolStopTest, ShutdownTimeoutComesFromTheEnvironment) {
  struct Case {
    const char* value;  // null: unset
    int expectedMs;     // the bound; tasks' deadline is min(bound/4, 250) ms earlier
    bool logged;
  };
  const std::vector<Case> cases = {
      {nullptr, 2000, false}, {"", 2000, false},  {"800", 800, false}, {"0", 0, false},
      {"abc", 2000, true},    {"-5", 2000, true}, {"12x", 2000, true}, {"99999999999999999999", 2000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    ScopedEnv env(kTimeoutVar, c.value);
    LogCapture log;
    CStealModelState pool;  // never started: Stop returns at once
    const Clock::time_point before = Clock::now();
    ASSERT_TRUE(pool.Stop());
    const Clock::time_point after = Clock::now();
    const auto taskWindow = std::chrono::milliseconds(c.expectedMs - std::min(c.expectedMs / 4, 250));
    EXPECT_TRUE(CThreadPoolStealModel::IsStopping());
    EXPECT_LE(before + taskWindow, CThreadPoolStealModel::StopDeadline());
    EXPECT_GE(after + taskWindow, CThreadPoolStealModel::StopDeadline());
    EXPECT_EQ(c.logged ? 1u : 0u, log.matching(kTimeoutVar).size()) << log.text();
  }
}

using testing_support::OwnStackBytes;

// The threads that run tasks (a group's and the surplus threads) get the set
// size: a client whose tasks need a deeper stack can have it.
TEST(PoolThreadsTest, StackSizeComesFromTheEnvironment) {
  const size_t systemDefault = testing_support::DefaultStackBytes();
  ASSERT_NE(0u, systemDefault);
  struct Case {
    const char* value;  // null: unset
    size_t expected;
    bool logged;
  };
  const std::vector<Case> cases = {
      {nullptr, 1u << 20, false}, {"4096", 4u << 20, false}, {"0", systemDefault, false},
      {"abc", 1u << 20, true},    {"-1", 1u << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    ScopedEnv env("KORVEX_POOL_STACK_KB", c.value);
    LogCapture log;
    Recorder rec;
    CStealModelState pool;
    pool.Start();
    // One entry on its group's thread, and one stolen by a surplus thread
    // while the group's only thread holds the other.
    std::atomic<size_t> groupStack{0}, surplusStack{0};
    Gate held;
    pool.AddTask(new RecordingTask(rec, 0, Group("stack", 1, true), [&] {
      groupStack = OwnStackBytes();
      held.Wait();
    }));
    pool.AddTask(new RecordingTask(rec, 1, Group("stack", 1, true), [&] {
      surplusStack = OwnStackBytes();
      held.Open();
    }));
    EXPECT_TRUE(rec.WaitForRuns(2));
    ASSERT_TRUE(pool.Stop());
    for (size_t got : {groupStack.load(), surplusStack.load()}) {
      EXPECT_GE(got, c.expected);
      EXPECT_LT(got, c.expected + (64u << 10));  // the guard page and alignment at most
    }
    EXPECT_EQ(c.logged, !log.matching("KORVEX_POOL_STACK_KB").empty()) << log.text();
  }
}

#ifndef _WIN32
// The address space the process maps now, from /proc (bytes).
rlim_t MappedBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmSize:") {
      rlim_t kb = 0;
      status >> kb;
      return kb * 1024;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

// Runs in a forked child: a group whose thread cannot be created (no address
// space left for its stack) neither stops the dispatcher nor loses its
// entries; they run once a later entry finds room for the thread. Returns
// the child's exit code: 0 when all held.
int GroupWithoutRoomForThreads() {
  LogCapture log;
  Recorder rec;
  CStealModelState pool;
  pool.Start();
  // The pool is stopped whichever step fails: destroyed while its threads
  // wait, it would hang the child instead of reporting the step.
  const int step = [&] {
    pool.AddTask(new RecordingTask(rec, 0, Group("roomy")));
    if (!rec.WaitForRuns(1)) return 10;
    // The log's records so far written, so that its writer thread rests and
    // maps nothing while the room left is measured and used.
    log.records();

    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    rlimit tight = old;
    tight.rlim_cur = MappedBytes() + comm_methodlib::PoolThreadStackBytes() / 2;  // less than one thread stack
    if (setrlimit(RLIMIT_AS, &tight) != 0) return 11;
    pool.AddTask(new RecordingTask(rec, 1, Group("starved")));
    pool.AddTask(new RecordingTask(rec, 2, Group("roomy")));
    const bool dispatcherLived = rec.WaitForRuns(2);
    setrlimit(RLIMIT_AS, &old);
    if (!dispatcherLived) return 12;
    if (rec.runs()[1].id != 2) return 13;
    if (log.matching("started 0 of 1 threads").size() != 1) return 14;

    pool.AddTask(new RecordingTask(rec, 3, Group("starved")));
    if (!rec.WaitForRuns(4)) return 15;
    if (rec.runs()[2].id != 1 || rec.runs()[3].id != 3) return 16;
    if (log.matching("has all 1 threads now").size() != 1) return 17;
    return 0;
  }();
  const bool stopped = pool.Stop();
  if (step != 0) return step;
  return stopped ? 0 : 18;
}

#endif

TEST(PoolGroupsTest, GroupWhoseThreadsCannotStartWaitsAndDispatcherGoesOn) {
#if CML_TEST_SANITIZED
  GTEST_SKIP() << "sanitizers need more address space than the limit leaves";
#endif
#ifdef _WIN32
  GTEST_SKIP() << "limits the address space (RLIMIT_AS) in a forked copy; Windows has neither";
#else
  testing_support::Child child;
  ASSERT_TRUE(child.Fork(GroupWithoutRoomForThreads));
  child.Wait();
  EXPECT_EQ(0, child.exitCode()) << child.Describe() << "; see GroupWithoutRoomForThreads for the step";
#endif
}

}  // namespace
