#ifndef THREADPOOL_THREADPOOLSTEALMODEL_H_
#define THREADPOOL_THREADPOOLSTEALMODEL_H_

#include <atomic>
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
// The singleton is never destroyed; its Stop runs at process exit (through
// runtime::CExitSequence, before the logger closes), so the process may exit
// while tasks are queued or running, and threads that still add tasks then find
// them discarded. Unloading the library is safe only when Stop joined every
// thread: one left running would go on in unmapped code.
class CThreadPoolStealModel : public Base::CSingleton<CThreadPoolStealModel> {
 public:
  ~CThreadPoolStealModel();

  // Starts four surplus threads and, on the first call, the dispatcher.
  // Throws boost::thread_resource_error when a thread cannot be created.
  // Does nothing once Stop has begun.
  void Start();

  // Takes ownership of `task` (non-null) and queues it for the dispatcher
  // while its queue holds at most the task's queueLimit entries (the rule of
  // the group queues). Tasks added before Start wait for it. A task refused
  // by the bound, or added once Stop has begun, is discarded at once on the
  // calling thread (Discard, then deleted). Also keeps the pool's stop at
  // exit ahead of the logger's close (runtime::CExitSequence::KeepAheadOfLogging).
  void AddTask(CInnerTask* task);

  // Orderly stop, bounded by KORVEX_SHUTDOWN_TIMEOUT_MS (milliseconds; see
  // runtime::SettingsRegistry for its default): tasks already submitted are
  // still routed and run until StopDeadline, then the threads return and
  // what is left is discarded.
  // Threads still inside a task at the bound are left running and the pool's
  // state is deliberately leaked, so that they never touch freed memory.
  // Later calls do nothing. The destructor calls it.
  void Stop();

  // Run once at the end of the first Stop, on the stopping thread, after
  // the leftover tasks were discarded and before the bound runs out: the
  // last chance to save what they handed over. Set before Stop may begin.
  // With a hook set, the tasks' Discard and the hook report what was left,
  // and the pool writes no "dropped unrun" line of its own.
  using StopHook = void (*)();
  static void SetStopHook(StopHook hook);

  // Whether a Stop has begun in this process, and the deadline by which
  // tasks should give up blocking work (meaningful once IsStopping is true).
  // It lies a quarter of the timeout, at most 250 ms, before Stop's bound, so
  // that a task giving up at it can still log and return in time.
  // Lock-free; safe from any thread at any time, also while or after the pool
  // is destroyed.
  static bool IsStopping();
  static std::chrono::steady_clock::time_point StopDeadline();

  // From a task's Exec while it waits: the next entry queued in the same
  // group may do its work ahead (CInnerTask::Prepare). Does nothing on
  // threads other than group threads.
  static void PrepareNext();

  // From a task's Exec on a group thread: sleeps until `when` or until the
  // pool stops, whichever comes first, and wakes for nothing else, so a
  // long wait costs no wake-ups. Returns true when `when` was reached, false
  // once a Stop has begun. On other threads (a client's, calling the
  // transport) it sleeps in slices of at most 20 ms, to notice a stop.
  static bool WaitUntil(std::chrono::steady_clock::time_point when);

  // Child of a fork only, from its fork handler: the parent's state (threads
  // gone, locks perhaps held, queues the parent's) is left untouched and
  // never freed; a fresh one takes its place and, if the parent's had been
  // started, is started on the child's first AddTask or Start. The child's
  // Stop then waits only for the child's own work.
  void RenewAfterFork();

 private:
  friend class Base::CSingleton<CThreadPoolStealModel>;
  CThreadPoolStealModel();

  std::unique_ptr<CStealModelState> m_state;  // released on purpose when Stop abandons it
  std::atomic<bool> m_started;                // Start was called (in this process or before a fork)
  std::atomic<bool> m_startPending;           // a fork child's fresh state waits for its first use
};

}  // namespace comm_methodlib

// The pool's accessor first obtains the logger, and registers the pool's
// stop with runtime::CExitSequence, so that the stop runs at exit while logging
// still works. It is made under the library's first-use lock, which a
// fork() waits for (Common/FirstUseLocks.h).
template <>
comm_methodlib::CThreadPoolStealModel& Base::CSingleton<comm_methodlib::CThreadPoolStealModel>::Instance();

#endif  // THREADPOOL_THREADPOOLSTEALMODEL_H_
