#ifndef TESTS_THREADPOOL_RECORDINGTASK_H_
#define TESTS_THREADPOOL_RECORDINGTASK_H_

// A task that records what ran, where and in which order, and counts its
// constructions and destructions.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ThreadPool/InnerTask.h"

namespace pool_testing {

struct Event {
  int id;
  std::thread::id thread;
};

class Recorder {
 public:
  void Ran(int id) { Add(runs_, id); }
  void Discarded(int id) { Add(discards_, id); }

  std::vector<Event> runs() const { return Copy(runs_); }
  std::vector<Event> discards() const { return Copy(discards_); }
  std::vector<int> runIds() const {
    std::vector<int> ids;
    for (const Event& e : runs()) ids.push_back(e.id);
    return ids;
  }

  // Waits until `n` runs (or discards) are recorded. The limit only turns a
  // hang into a failure; it measures nothing.
  bool WaitForRuns(std::size_t n) const { return WaitFor(runs_, n); }
  bool WaitForDiscards(std::size_t n) const { return WaitFor(discards_, n); }

  std::atomic<int> constructed{0};
  std::atomic<int> destroyed{0};

 private:
  void Add(std::vector<Event>& list, int id) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      list.push_back(Event{id, std::this_thread::get_id()});
    }
    cond_.notify_all();
  }
  std::vector<Event> Copy(const std::vector<Event>& list) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return list;
  }
  bool WaitFor(const std::vector<Event>& list, std::size_t n) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::seconds(60), [&] { return list.size() >= n; });
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable cond_;
  std::vector<Event> runs_;
  std::vector<Event> discards_;
};

// The settings a task's constructor may choose.
struct Settings {
  std::string name;
  int32_t threadCount = 1;
  bool stealable = false;
  int32_t queueLimit = 10000;
};

class RecordingTask : public comm_methodlib::CInnerTask {
 public:
  RecordingTask(Recorder& recorder, int id, const Settings& settings = Settings(), std::function<void()> body = nullptr)
      : CInnerTask(settings.name), recorder_(recorder), id_(id), body_(std::move(body)) {
    m_param->threadCount = settings.threadCount;
    m_param->stealable = settings.stealable;
    m_param->queueLimit = settings.queueLimit;
    ++recorder_.constructed;
  }
  ~RecordingTask() override { ++recorder_.destroyed; }

  void Exec() override {
    if (body_) body_();
    recorder_.Ran(id_);
  }
  void Discard() override { recorder_.Discarded(id_); }

 private:
  Recorder& recorder_;
  int id_;
  std::function<void()> body_;
};

// A second class, for routing by class.
class OtherTask : public RecordingTask {
 public:
  using RecordingTask::RecordingTask;
};

// A gate that task bodies wait on until the test opens it.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    cond_.notify_all();
  }
  // Bounded only so that a failing test ends instead of hanging.
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait_for(lock, std::chrono::seconds(60), [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool open_ = false;
};

// Set once; waiters block until then (for "the task has started").
class Signal {
 public:
  void Set() { gate_.Open(); }
  void Wait() { gate_.Wait(); }

 private:
  Gate gate_;
};

}  // namespace pool_testing

#endif  // TESTS_THREADPOOL_RECORDINGTASK_H_
