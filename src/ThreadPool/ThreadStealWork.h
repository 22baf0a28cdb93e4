#ifndef THREADPOOL_THREADSTEALWORK_H_
#define THREADPOOL_THREADSTEALWORK_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>

#include "Runtime/Mutex.h"
#include "ThreadPool/PriorityInnerTask.h"
#include "ThreadPool/StealSignal.h"

namespace comm_methodlib {

// A worker group: the queue and threads of one routing name. Created only by
// the dispatcher, shared through std::shared_ptr with surplus threads.
class CThreadStealWork {
 public:
  // Starts the group's threads (none if threadCount <= 0). A thread that
  // cannot be created is logged, not thrown; EnsureThreads retries later.
  // A stealable group tells `signal` (not owned; may be null) of every entry
  // it accepts, so that surplus threads come to help. Once `poolStopping`
  // (the pool's stop flag, not owned; may be null) is set, no entry starts
  // past the stop deadline, even before this group is told to stop: the
  // dispatcher may still be routing then.
  // `route` is the name's number in the pool's CRouteTable.
  CThreadStealWork(const std::string& name, int32_t threadCount, bool stealable, CStealSignal* signal = nullptr,
                   const std::atomic<bool>* poolStopping = nullptr, uint32_t route = CPriorityInnerTask::kNoRoute);
  // Discards the entries still queued. The group's threads must have ended.
  ~CThreadStealWork();

  std::string GetName() const { return m_name; }
  const std::string& Name() const { return m_name; }
  uint32_t Route() const { return m_route; }

  // Dispatcher only. Queues the entry (priority 1 to the front) while the
  // queue holds no more than the entry's queueLimit entries; otherwise calls
  // Discard and deletes it. A stopped group discards it too. Takes
  // ownership of the heap entry.
  void PushTask(CPriorityInnerTask* entry);
  // The same for `count` consecutive entries, moved out under one lock.
  void PushBatch(CPriorityInnerTask* entries, std::size_t count);

  // For submitters routing past an idle dispatcher, from any thread: queues
  // the entry as PushBatch would, but only while the queue is empty.
  // Otherwise (a backlog, stopped, short of threads, which
  // only the dispatcher starts) returns false, leaving `entry` as it was;
  // it must then take the dispatcher's way.
  bool PushDirect(CPriorityInnerTask& entry);

  // For surplus threads: moves the front entry into `out` if the group is
  // stealable and its queue not empty.
  bool TakeTask(CPriorityInnerTask& out);

  // Group thread body.
  void Run();

  // From a task running on one of this group's threads: lets the entry next
  // in line prepare (CInnerTask::Prepare). Elsewhere, and past the stop
  // deadline, it does nothing.
  static void PrepareNextOfThisThread();

  // From a task running on one of this group's threads: waits until `when`
  // or until the group or its pool stops; true when `when` was reached.
  // Only RequestStop wakes it, not pushes. Elsewhere it sleeps in slices,
  // watching the process's stop.
  static bool WaitOnThisThread(std::chrono::steady_clock::time_point when);

  // Dispatcher only: starts the threads a failed creation left missing
  // (none once stopped).
  void EnsureThreads();

  // Stop: the threads finish the queue, then return; pushes are dropped.
  void RequestStop();
  // The pool is stopping: tasks in WaitOnThisThread return at once.
  void WakeTaskWaits();
  // Joins the group's threads until `deadline`; true when all have ended.
  bool JoinUntil(std::chrono::steady_clock::time_point deadline);
  // Lets the threads that did not end run on unowned. Safe while the
  // dispatcher still runs; call it after RequestStop, so that no thread is
  // started afterwards.
  void DetachThreads();

  // Discards the queued entries; returns how many there were.
  std::size_t DropQueued();
  // The same only when the group's lock is free at once; SIZE_MAX when it
  // is not (a thread Windows ended at exit may hold it for good).
  std::size_t DropQueuedIfFree();

  std::size_t QueuedCount() const { return m_count.load(std::memory_order_relaxed); }

  CThreadStealWork(const CThreadStealWork&) = delete;
  CThreadStealWork& operator=(const CThreadStealWork&) = delete;

 private:
  bool Accept(CPriorityInnerTask& entry) REQUIRES(m_mutex);
  // How many threads to wake for `entries` new entries: waiting threads
  // not woken yet, at most one per entry, counted as woken from now on.
  int TakeWakeups(std::size_t entries) REQUIRES(m_mutex);
  // The group or its pool is stopping and the deadline for tasks has
  // passed: no entry starts any more.
  bool PastStopDeadline() const;
  void Enqueue(CPriorityInnerTask* entries, std::size_t count);

  std::vector<std::unique_ptr<boost::thread>> m_threads;
  std::string m_name;
  uint32_t m_route;
  bool m_stealable;
  CStealSignal* m_signal;  // null unless stealable
  std::atomic<bool> m_stop;
  const std::atomic<bool>* m_poolStopping;  // not owned; may be null
  // std's, not boost's, as in CStealModelState: no second mutex per wait.
  std::condition_variable m_cond;
  // Tasks waiting in WaitOnThisThread; apart from m_cond, so that a push
  // never wakes them in place of an idle thread. Paired with m_mutex.
  std::condition_variable m_taskWait;
  runtime::Mutex m_mutex;
  std::deque<CPriorityInnerTask> m_tasks GUARDED_BY(m_mutex);
  std::atomic<std::size_t> m_count;  // m_tasks.size(), for lock-free hints
  int m_idle GUARDED_BY(m_mutex);    // threads waiting on m_cond
  // Wake-ups sent to them and not yet taken: never more than are on their
  // way (a thread that wakes for nothing takes one too), so a push never
  // skips a thread that needs waking, and a thread already woken is not
  // woken again for the next entry.
  int m_woken GUARDED_BY(m_mutex);
  int32_t m_wanted;                 // threads asked for
  std::atomic<bool> m_startFailed;  // last start fell short; written by the dispatcher
};

}  // namespace comm_methodlib

#endif  // THREADPOOL_THREADSTEALWORK_H_
