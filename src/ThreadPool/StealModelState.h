#ifndef THREADPOOL_STEALMODELSTATE_H_
#define THREADPOOL_STEALMODELSTATE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/thread/mutex.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <boost/thread/thread.hpp>

#include "Runtime/Mutex.h"
#include "ThreadPool/InnerTask.h"
#include "ThreadPool/PriorityInnerTask.h"
#include "ThreadPool/RouteTable.h"
#include "ThreadPool/StealSignal.h"
#include "ThreadPool/ThreadStealSurplus.h"
#include "ThreadPool/ThreadStealWork.h"

namespace comm_methodlib {

// The pool's reader-writer lock, known to the thread-safety analysis.
using BoostSharedMutex = runtime::BasicMutex<boost::shared_mutex>;
using BoostReaderLock = runtime::BasicReaderLock<BoostSharedMutex>;
using BoostWriterLock = runtime::BasicMutexLock<BoostSharedMutex>;

// Everything the pool's threads touch. The pool object only forwards to it,
// so that Stop can leak this state, and with it every lock and queue, when a
// thread has to be abandoned at the deadline.
//
// Locks: m_rwMutex (m_workers), m_mutex (m_tasks), each group's mutex and
// the steal signal's. No thread holds two of them at once and none is held
// while a task runs.
//
// AddTask hands an entry straight to its group, past the dispatcher, while
// the dispatcher waits idle with an empty queue: everything submitted before
// has then reached its group, so order within a group, the priority rule and
// the group bound stay exactly those of the dispatcher's way; the entry
// costs one thread wake-up instead of two. This is done only for a group
// with an empty queue; a group with a backlog, one not yet made or short of
// threads is left to the dispatcher, which batches (the submitters and the
// group's threads then meet on different locks). m_ctlMutex and m_stopMutex
// serialise Start and Stop only; no pool thread takes them.
//
// Routing: AddTask gives each entry its routing name's number in m_routes
// (CRouteTable) once; groups are found, and runs of one group's entries
// told apart, by that number alone.
class CStealModelState {
 public:
  // `forkParent`: the state of the process this one was forked from, kept
  // (never freed, never touched) so that it stays reachable.
  explicit CStealModelState(CStealModelState* forkParent = nullptr);
  // Discards the entries still queued. Every thread must have ended.
  ~CStealModelState();

  void Start();
  void AddTask(CInnerTask* task);
  // Returns false when a thread had to be abandoned: the state must then
  // never be freed. Later calls return the first result.
  bool Stop();
  // Whether Stop logs how many queued tasks it discarded: not when the
  // tasks' own Discard accounts for what each carried (the pool's stop
  // hook is set), so that nothing is reported twice. Any thread.
  static void SetLogLeftovers(bool log);

  // Dispatcher body.
  void Run();
  // The group of the entry's route, created on first use; an entry not
  // yet registered is given its route here.
  std::shared_ptr<CThreadStealWork> GetWorker(CPriorityInnerTask* entry);
  // One pass over the stealable groups; true when it ran an entry.
  bool StealOnce();
  // What surplus threads sleep on between passes.
  CStealSignal& Signal() { return m_signal; }

  CStealModelState(const CStealModelState&) = delete;
  CStealModelState& operator=(const CStealModelState&) = delete;

 private:
  // Hands the batch to its groups; false when it stopped at the stop
  // deadline, leaving the rest in the batch.
  bool Route(std::vector<CPriorityInnerTask>& batch);
  // Stopping, and the deadline for tasks has passed: nothing more is routed
  // or started.
  bool PastStopDeadline() const;
  // With m_mutex held: queues the entry for the dispatcher if the bound
  // admits it (else leaves it); true when the dispatcher must be woken,
  // which counts it as no longer idle.
  bool Enqueue(CPriorityInnerTask& entry) REQUIRES(m_mutex);
  // Hands the entry to its group past the dispatcher; false, the entry
  // untouched, when the group does not exist yet or lacks threads.
  bool RouteDirect(CPriorityInnerTask& entry);
  // The group of `route`, or null, with m_rwMutex held.
  std::shared_ptr<CThreadStealWork> FindWorker(uint32_t route) const REQUIRES_SHARED(m_rwMutex);
  // The same from any thread, without a lock when it is the group last
  // made (the one group there usually is). Groups live as long as the state.
  CThreadStealWork* FindWorkerFromAnyThread(uint32_t route);
  // The same for the dispatcher, without the lock: it alone changes
  // m_workers, which the analysis cannot know.
  std::shared_ptr<CThreadStealWork> FindWorkerAsDispatcher(uint32_t route) const NO_THREAD_SAFETY_ANALYSIS {
    return FindWorker(route);
  }
  // Runs only when no pool thread is left, so the queues are read without
  // their locks, which the analysis cannot know.
  std::size_t DropLeftovers() NO_THREAD_SAFETY_ANALYSIS;
  // Stop once the process's other threads have ended (Windows' exit).
  bool StopWithoutThreads() NO_THREAD_SAFETY_ANALYSIS;
  // Discards the entries that still hold a task and empties `entries`;
  // returns how many it discarded.
  static std::size_t DiscardAll(std::vector<CPriorityInnerTask>& entries);

  CStealSignal m_signal;  // before the groups and surplus threads that use it
  CRouteTable m_routes;
  BoostSharedMutex m_rwMutex;
  // Appended by the dispatcher only, with m_rwMutex held exclusively.
  std::vector<std::shared_ptr<CThreadStealWork>> m_workers GUARDED_BY(m_rwMutex);
  // The group last appended to m_workers, published after the append.
  std::atomic<CThreadStealWork*> m_newestWorker;
  std::vector<std::unique_ptr<CThreadStealSurplus>> m_surplus;  // under m_ctlMutex
  // std's, not boost's: boost's condition variable takes a mutex of its own
  // on every wait and notify (for thread interruption, unused here), one
  // more hand-off on the way of each task.
  std::condition_variable m_cond;
  runtime::Mutex m_mutex;
  std::vector<CPriorityInnerTask> m_tasks GUARDED_BY(m_mutex);  // global FIFO
  std::vector<CPriorityInnerTask> m_batch;    // the dispatcher's, being routed; only it touches it while it runs
  bool m_dispatcherIdle GUARDED_BY(m_mutex);  // dispatcher waits on m_cond, not yet woken
  boost::thread m_dispatcher;                 // under m_ctlMutex
  std::atomic<bool> m_stop;                   // set under m_mutex: AddTask drops from then on

  BoostMutex m_ctlMutex;
  bool m_stopBegun GUARDED_BY(m_ctlMutex);  // Start does nothing any more
  BoostMutex m_stopMutex;
  bool m_stopDone GUARDED_BY(m_stopMutex);
  bool m_stopClean GUARDED_BY(m_stopMutex);  // every thread joined
  // Only held, never read: keeps a forked parent's state reachable.
  [[maybe_unused]] CStealModelState* const m_forkParent;  // not owned; see the constructor
};

// How many of the `count` entries from `entries` on route, one after the
// other, to `route`: the dispatcher hands such a run to its group under one
// lock.
std::size_t RunOfRoute(const CPriorityInnerTask* entries, std::size_t count, uint32_t route);

// Runs one entry and deletes it. An exception from the task is logged and
// swallowed, so the calling thread goes on with the next entry.
void RunAndDelete(CPriorityInnerTask entry);

// Calls the entry's Discard and deletes it. An exception from Discard is
// logged and swallowed: the dispatcher and callers of AddTask go on.
void DiscardAndDelete(CPriorityInnerTask entry);

// Joins `t` until `deadline`. True when the thread has ended (or never ran);
// false on time-out and when `t` is the calling thread.
bool JoinThreadUntil(boost::thread& t, std::chrono::steady_clock::time_point deadline);

}  // namespace comm_methodlib

#endif  // THREADPOOL_STEALMODELSTATE_H_
