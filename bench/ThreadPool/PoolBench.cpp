// Per-task cost of the pool against boost::asio::thread_pool and a plain
// mutex + condition variable queue, each with one worker thread, and the
// caller-side cost of AddTask.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "ThreadPool/InnerTask.h"
#include "ThreadPool/StealModelState.h"

namespace {

using comm_methodlib::CInnerTask;
using comm_methodlib::CStealModelState;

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

// A no-op task; the one group has one thread, no stealing and no bound, so
// every task runs, in order.
class NoopTask : public CInnerTask {
 public:
  explicit NoopTask(Done* done = nullptr) : CInnerTask("bench"), done_(done) {
    m_param->queueLimit = -1;
  }
  void Exec() override {
    if (done_ != nullptr) done_->Set();
  }

 private:
  Done* done_;
};

void BM_StealPool(benchmark::State& state) {
  CStealModelState pool;
  pool.Start();
  Done done;
  for (auto _ : state) {
    for (int i = 1; i < kTasks; ++i) pool.AddTask(new NoopTask);
    pool.AddTask(new NoopTask(&done));
    done.Wait();
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
  pool.Stop();
}
BENCHMARK(BM_StealPool)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AsioThreadPool(benchmark::State& state) {
  boost::asio::thread_pool pool(1);
  Done done;
  for (auto _ : state) {
    for (int i = 1; i < kTasks; ++i) boost::asio::post(pool, [] {});
    boost::asio::post(pool, [&done] { done.Set(); });
    done.Wait();
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
  pool.join();
}
BENCHMARK(BM_AsioThreadPool)->Unit(benchmark::kMillisecond)->UseRealTime();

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
BENCHMARK(BM_MutexCondvarQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a submitter pays per AddTask while the pool drains behind it.
void BM_AddTaskCallerSide(benchmark::State& state) {
  CStealModelState pool;
  pool.Start();
  for (auto _ : state) pool.AddTask(new NoopTask);
  state.SetItemsProcessed(state.iterations());
  Done done;
  pool.AddTask(new NoopTask(&done));
  done.Wait();
  pool.Stop();
}
BENCHMARK(BM_AddTaskCallerSide);

void BM_AsioPostCallerSide(benchmark::State& state) {
  boost::asio::thread_pool pool(1);
  for (auto _ : state) boost::asio::post(pool, [] {});
  state.SetItemsProcessed(state.iterations());
  pool.join();
}
BENCHMARK(BM_AsioPostCallerSide);

}  // namespace
