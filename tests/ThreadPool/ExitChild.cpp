// Helper process for the exit tests: starts the pool singleton, posts
// thousands of slow tasks and returns from main while they are queued, so
// the pool is stopped by static destruction at exit.
//
//   pool_exit_child <slow|stuck> <log4cxx properties file> <task count>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "Runtime/Log.h"
#include "ThreadPool/InnerTask.h"
#include "ThreadPool/ThreadPoolStealModel.h"

namespace {

using comm_methodlib::CInnerTask;
using comm_methodlib::CThreadPoolStealModel;
using Clock = std::chrono::steady_clock;

// About 2 ms of work that gives up at the stop deadline, as an abortable
// network call would, and logs either way.
class SlowTask : public CInnerTask {
 public:
  SlowTask(int id, const char* group, int32_t threads, bool stealable) : CInnerTask(group), id_(id) {
    m_param->threadCount = threads;
    m_param->stealable = stealable;
    m_param->queueLimit = -1;
  }
  void Exec() override {
    for (int i = 0; i < 2; ++i) {
      if (CThreadPoolStealModel::IsStopping() && Clock::now() >= CThreadPoolStealModel::StopDeadline()) {
        CML_LOG_INFO("task %d gave up", id_);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    CML_LOG_INFO("task %d ran", id_);
  }

 private:
  int id_;
};

std::atomic<bool> g_stuckStarted{false};

// Ignores the stop altogether.
class StuckTask : public CInnerTask {
 public:
  void Exec() override {
    CML_LOG_INFO("stuck task started");
    g_stuckStarted = true;
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const bool stuck = std::strcmp(argv[1], "stuck") == 0;
  const int count = std::atoi(argv[3]);

  // The pool first, the logger after: the pool must still outlive it.
  CThreadPoolStealModel& pool = Base::CSingleton<CThreadPoolStealModel>::Instance();
  pool.Start();
  if (!Base::CSingleton<Base::details::CLog>::Instance().Configure(argv[2])) return 3;

  if (stuck) pool.AddTask(new StuckTask);
  for (int i = 0; i < count; ++i) {
    switch (i % 3) {
      case 0:
        pool.AddTask(new SlowTask(i, "one", 1, false));
        break;
      case 1:
        pool.AddTask(new SlowTask(i, "pair", 2, false));
        break;
      default:
        pool.AddTask(new SlowTask(i, "stolen", 0, true));
        break;
    }
  }
  // Let the stuck task begin before main returns.
  for (int i = 0; stuck && !g_stuckStarted && i < 10000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}
