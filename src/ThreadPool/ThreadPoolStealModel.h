#ifndef THREADPOOL_THREADPOOLSTEALMODEL_H_
#define THREADPOOL_THREADPOOLSTEALMODEL_H_

#include <chrono>
#include <memory>

#include "Base/Singleton.h"
#include "ThreadPool/InnerTask.h"

namespace comm_methodlib {

class CStealModelState;

// The process-wide work-stealing pool: a dispatcher thread routes submitted
// tasks to one worker group per routing name; four surplus threads per
// Start help groups that allow stealing. Reached only through
// Base::CSingleton<CThreadPoolStealModel>::Instance().
//
// Destroying the pool stops it (see Stop), so the process may exit or the
// library be unloaded while tasks are queued or running.
class CThreadPoolStealModel : public Base::CSingleton<CThreadPoolStealModel> {
 public:
  ~CThreadPoolStealModel();

  // Starts four surplus threads and, on the first call, the dispatcher.
  // Throws boost::thread_resource_error when a thread cannot be created.
  // Does nothing once Stop has begun.
  void Start();

  // Takes ownership of `task` (non-null) and queues it for the dispatcher.
  // Tasks added before Start wait for it; a task added once Stop has begun is
  // deleted at once, without Exec or Discard.
  void AddTask(CInnerTask* task);

  // Orderly stop, bounded by KORVEX_SHUTDOWN_TIMEOUT_MS (default 2000):
  // queued entries are still routed and run until the deadline, then what is
  // left is deleted unrun. Threads still busy at the deadline are detached and
  // the pool's state is deliberately leaked so they never touch freed memory.
  // Later calls do nothing. The destructor calls it.
  void Stop();

  // Whether a Stop has begun in this process, and its deadline (meaningful
  // once IsStopping is true). Lock-free; safe from any thread at any time,
  // also while or after the pool is destroyed. Long-running tasks use them to
  // abort blocking work.
  static bool IsStopping();
  static std::chrono::steady_clock::time_point StopDeadline();

 private:
  friend class Base::CSingleton<CThreadPoolStealModel>;
  CThreadPoolStealModel();

  CStealModelState* m_state;  // owned, unless leaked by Stop (see above)
};

}  // namespace comm_methodlib

// The pool's accessor first obtains the logger, so that the logger (and
// log4cxx) are destroyed after the pool at exit and the pool's stop can log.
template <>
comm_methodlib::CThreadPoolStealModel&
Base::CSingleton<comm_methodlib::CThreadPoolStealModel>::Instance();

#endif  // THREADPOOL_THREADPOOLSTEALMODEL_H_
