// The pool side by side with boost::asio::thread_pool and oneTBB (a task
// arena; where the build has it: CML_BENCH_TBB), with the same number of
// worker threads (1 and 8):
//   - throughput: a million no-op tasks, submitted from one thread; and
//     the pool with a reference in alternating rounds (counter `ratio`);
//   - latency from submitting a task to its start, p50 and p99 (counters,
//     microseconds), one task at a time, so that every task finds its
//     worker asleep;
//   - the caller-side cost of AddTask;
//   - wake-ups per second of an idle pool, from /proc, over 10 s (skipped
//     where there is no /proc).
// A plain mutex + condition variable queue gives the floor for one worker.

#include <dirent.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#ifdef CML_BENCH_TBB
#include <tbb/task_arena.h>
#endif
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "ThreadPool/InnerTask.h"
#include "ThreadPool/StealModelState.h"

namespace {

using comm_methodlib::CInnerTask;
using comm_methodlib::CStealModelState;
using Clock = std::chrono::steady_clock;

const int kTasks = 1000000;

// Set by the last task of a round; the submitter waits for it.
class Done {
 public:
  void Set() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cond_.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [&] { return done_; });
    done_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool done_ = false;
};

// A task of one group with `threads` threads, no stealing and no bound, so
// that every task runs. Runs `work` if there is one.
class FuncTask : public CInnerTask {
 public:
  explicit FuncTask(int threads, std::function<void()> work = nullptr)
      : CInnerTask("bench-" + std::to_string(threads)), work_(std::move(work)) {
    m_param->threadCount = threads;
    m_param->queueLimit = -1;
  }
  void Exec() override {
    if (work_) work_();
  }

 private:
  std::function<void()> work_;
};

// The three executors behind one submit call.
class StealPoolExecutor {
 public:
  explicit StealPoolExecutor(int threads) : threads_(threads) { pool_.Start(); }
  ~StealPoolExecutor() { pool_.Stop(); }
  template <class F>
  void Post(F f) {
    pool_.AddTask(new FuncTask(threads_, std::move(f)));
  }
  void PostNoop() { pool_.AddTask(new FuncTask(threads_)); }

 private:
  int threads_;
  CStealModelState pool_;
};

class AsioExecutor {
 public:
  explicit AsioExecutor(int threads) : pool_(static_cast<std::size_t>(threads)) {}
  ~AsioExecutor() { pool_.join(); }
  template <class F>
  void Post(F f) {
    boost::asio::post(pool_, std::move(f));
  }
  void PostNoop() {
    boost::asio::post(pool_, [] {});
  }

 private:
  boost::asio::thread_pool pool_;
};

#ifdef CML_BENCH_TBB
// An arena of `threads` worker slots, none reserved for this thread: tasks
// run on TBB's workers, as they run on the pool's.
class TbbExecutor {
 public:
  explicit TbbExecutor(int threads) : arena_(threads, 0) {}
  ~TbbExecutor() {
    Done done;
    arena_.enqueue([&] { done.Set(); });
    done.Wait();
  }
  template <class F>
  void Post(F f) {
    arena_.enqueue(std::move(f));
  }
  void PostNoop() {
    arena_.enqueue([] {});
  }

 private:
  tbb::task_arena arena_;
};
#endif

// Counts tasks down; the last one to end sets `done`. With several workers
// the last task posted is not the last to end.
struct Countdown {
  std::atomic<int> left{0};
  Done done;
  void Hit() {
    if (left.fetch_sub(1, std::memory_order_acq_rel) == 1) done.Set();
  }
};

// One round of `tasks` no-op tasks; returns its wall time in seconds.
template <class Executor>
double TimedRound(Executor& executor, int tasks) {
  Countdown countdown;
  countdown.left.store(tasks, std::memory_order_relaxed);
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < tasks; ++i) executor.Post([&countdown] { countdown.Hit(); });
  countdown.done.Wait();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class Executor>
void BM_Throughput(benchmark::State& state) {
  Executor executor(static_cast<int>(state.range(0)));
  for (auto _ : state) TimedRound(executor, kTasks);
  state.SetItemsProcessed(state.iterations() * kTasks);
}

// The pool and a reference in alternating rounds in one process, each round
// on executors made afresh, so that both meet the same machine state. On
// this virtual machine a throughput run doubles or halves with where its
// threads land, and keeps that for its life: single runs' medians then
// mostly tell where each run's threads landed. Counter `ratio`: the pool's
// tasks per second over the reference's.
template <class Reference>
void BM_ThroughputPaired(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int kRoundTasks = 50000;
  double oursSeconds = 0;
  double referenceSeconds = 0;
  bool oursFirst = true;
  for (auto _ : state) {
    StealPoolExecutor ours(threads);
    Reference reference(threads);
    if (oursFirst) oursSeconds += TimedRound(ours, kRoundTasks);
    referenceSeconds += TimedRound(reference, kRoundTasks);
    if (!oursFirst) oursSeconds += TimedRound(ours, kRoundTasks);
    oursFirst = !oursFirst;
  }
  state.counters["ratio"] = referenceSeconds / oursSeconds;
  state.SetItemsProcessed(state.iterations() * 2 * kRoundTasks);
}

double Percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const std::size_t at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[at];
}

template <class Executor>
void BM_Latency(benchmark::State& state) {
  Executor executor(static_cast<int>(state.range(0)));
  Done done;
  std::atomic<Clock::rep> started{0};
  std::vector<double> samples;
  for (auto _ : state) {
    const Clock::time_point submitted = Clock::now();
    executor.Post([&] {
      started.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
      done.Set();
    });
    done.Wait();
    const Clock::time_point start{Clock::duration(started.load(std::memory_order_relaxed))};
    samples.push_back(std::chrono::duration<double, std::micro>(start - submitted).count());
  }
  std::sort(samples.begin(), samples.end());
  state.counters["p50_us"] = Percentile(samples, 0.50);
  state.counters["p99_us"] = Percentile(samples, 0.99);
}

// The simplest queue: one lock, one condition variable, one worker.
class MutexQueue {
 public:
  MutexQueue() : worker_([this] { Work(); }) {}
  ~MutexQueue() {
    Post(nullptr);
    worker_.join();
  }
  void Post(std::function<void()> f) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(f));
    }
    cond_.notify_one();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> f;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait(lock, [&] { return !queue_.empty(); });
        f = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!f) return;
      f();
    }
  }

  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<std::function<void()>> queue_;
  std::thread worker_;
};

void BM_MutexCondvarQueue(benchmark::State& state) {
  MutexQueue queue;
  Done done;
  for (auto _ : state) {
    for (int i = 1; i < kTasks; ++i) queue.Post([] {});
    queue.Post([&done] { done.Set(); });
    done.Wait();
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
}

// What a submitter pays per task while the executor drains behind it.
template <class Executor>
void BM_CallerSide(benchmark::State& state) {
  Executor executor(1);
  for (auto _ : state) executor.PostNoop();
  state.SetItemsProcessed(state.iterations());
  Done done;
  executor.Post([&done] { done.Set(); });
  done.Wait();
}

// Threads of this process and their context switches so far.
std::map<pid_t, uint64_t> SwitchesByThread() {
  std::map<pid_t, uint64_t> switches;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return switches;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
    uint64_t total = 0;
    std::string key;
    while (status >> key) {
      uint64_t value = 0;
      if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
        status >> value;
        total += value;
      }
    }
    switches[static_cast<pid_t>(std::atoi(e->d_name))] = total;
  }
  closedir(dir);
  return switches;
}

// Wake-ups per second of the threads `make` starts, once they are idle.
// Threads that existed before (other benchmarks' executors, this thread)
// do not count.
template <class Executor>
void BM_IdleWakeups(benchmark::State& state) {
  const std::map<pid_t, uint64_t> before = SwitchesByThread();
  if (before.empty()) {
    state.SkipWithError("no /proc/self/task");
    return;
  }
  Executor executor(1);
  Done done;
  executor.Post([&done] { done.Set(); });
  done.Wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // settle
  const int seconds = static_cast<int>(state.range(0));
  double rate = 0;
  for (auto _ : state) {
    const std::map<pid_t, uint64_t> start = SwitchesByThread();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::map<pid_t, uint64_t> end = SwitchesByThread();
    uint64_t woken = 0;
    for (const auto& t : end) {
      if (before.count(t.first) != 0) continue;
      const auto s = start.find(t.first);
      woken += t.second - (s == start.end() ? 0 : s->second);
    }
    rate = static_cast<double>(woken) / seconds;
  }
  state.counters["wakeups_per_s"] = rate;
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Throughput, StealPoolExecutor)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Throughput, AsioExecutor)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ThroughputPaired, AsioExecutor)->Arg(1)->Arg(8)->Iterations(30)->UseRealTime();
BENCHMARK(BM_MutexCondvarQueue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Latency, StealPoolExecutor)->Arg(1)->Arg(8)->Iterations(5000)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Latency, AsioExecutor)->Arg(1)->Arg(8)->Iterations(5000)->UseRealTime();
BENCHMARK_TEMPLATE(BM_CallerSide, StealPoolExecutor);
BENCHMARK_TEMPLATE(BM_CallerSide, AsioExecutor);
#ifdef CML_BENCH_TBB
BENCHMARK_TEMPLATE(BM_Throughput, TbbExecutor)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ThroughputPaired, TbbExecutor)->Arg(1)->Arg(8)->Iterations(30)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Latency, TbbExecutor)->Arg(1)->Arg(8)->Iterations(5000)->UseRealTime();
BENCHMARK_TEMPLATE(BM_CallerSide, TbbExecutor);
#endif
// Long and steady: one run each, whatever --benchmark_repetitions says.
BENCHMARK_TEMPLATE(BM_IdleWakeups, StealPoolExecutor)->Arg(10)->Iterations(1)->Repetitions(1)->UseRealTime();
BENCHMARK_TEMPLATE(BM_IdleWakeups, AsioExecutor)->Arg(10)->Iterations(1)->Repetitions(1)->UseRealTime();

BENCHMARK_MAIN();
