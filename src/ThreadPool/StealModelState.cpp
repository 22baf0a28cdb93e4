#include "ThreadPool/StealModelState.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <utility>

#include <boost/thread/locks.hpp>

#include "Runtime/Env.h"
#include "Runtime/Log.h"
#include "ThreadPool/PoolThread.h"
#include "ThreadPool/ProcessStop.h"

namespace comm_methodlib {

namespace {

const int kSurplusPerStart = 4;

std::atomic<bool> g_logLeftovers{true};

void LogLeftovers(std::size_t dropped) {
  if (dropped != 0 && g_logLeftovers.load(std::memory_order_acquire)) {
    CML_LOG_INFO("[2.0][CStealModelState::Stop] %zu queued tasks dropped unrun", dropped);
  }
}

}  // namespace

std::size_t RunOfRoute(const CPriorityInnerTask* entries, std::size_t count, uint32_t route) {
  std::size_t n = 0;
  while (n < count && entries[n].Route() == route) ++n;
  return n;
}

namespace {

// The task each pool thread is running, one slot per thread (threads past
// the table's size go without). Once Windows has ended the pool's threads
// at exit, what they were running is handed back (Discard) like what was
// queued, rather than lost. A slot is cleared before its task is deleted.
const int kRunningSlots = 64;
std::atomic<CInnerTask*> g_running[kRunningSlots];
std::atomic<int> g_runningSlotsTaken{0};
thread_local int t_runningSlot = -1;

std::atomic<CInnerTask*>* RunningSlot() {
  if (t_runningSlot < 0) t_runningSlot = std::min(g_runningSlotsTaken.fetch_add(1), kRunningSlots);
  return t_runningSlot < kRunningSlots ? &g_running[t_runningSlot] : nullptr;
}

// Calls `step` (Exec or Discard) of the entry, then deletes it. An
// exception from the task is logged and swallowed. `running`, when given,
// names the task while the step runs.
void EndEntry(CPriorityInnerTask entry, void (CPriorityInnerTask::*step)(), const char* stepName,
              std::atomic<CInnerTask*>* running = nullptr) {
  if (running != nullptr) running->store(entry.GetTask(), std::memory_order_release);
  try {
    (entry.*step)();
  } catch (const std::exception& e) {
    CML_LOG_ERROR("[2.0][EndEntry] %s of task %s threw: %s", stepName, entry.GetName().c_str(), e.what());
  } catch (...) {
    CML_LOG_ERROR("[2.0][EndEntry] %s of task %s threw", stepName, entry.GetName().c_str());
  }
  if (running != nullptr) running->store(nullptr, std::memory_order_release);
}

// The tasks that threads ended by the system were running: handed back,
// never deleted (the ended thread's frames still point at them).
std::size_t DiscardRunning() {
  std::size_t count = 0;
  for (std::atomic<CInnerTask*>& slot : g_running) {
    CInnerTask* task = slot.exchange(nullptr, std::memory_order_acq_rel);
    if (task == nullptr) continue;
    try {
      task->Discard();
    } catch (...) {
      // Only allocation fails here: the event is lost.
    }
    ++count;
  }
  return count;
}

}  // namespace

void RunAndDelete(CPriorityInnerTask entry) {
  EndEntry(std::move(entry), &CPriorityInnerTask::Exec, "Exec", RunningSlot());
}

void DiscardAndDelete(CPriorityInnerTask entry) { EndEntry(std::move(entry), &CPriorityInnerTask::Discard, "Discard"); }

bool JoinThreadUntil(boost::thread& t, std::chrono::steady_clock::time_point deadline) {
  if (!t.joinable()) return true;
  if (t.get_id() == boost::this_thread::get_id()) return false;
  auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() < 0) left = left.zero();
  return t.timed_join(boost::posix_time::microseconds((left.count() + 999) / 1000));
}

CStealModelState::CStealModelState(CStealModelState* forkParent)
    : m_newestWorker(nullptr),
      m_dispatcherIdle(false),
      m_stop(false),
      m_stopBegun(false),
      m_stopDone(false),
      m_stopClean(true),
      m_forkParent(forkParent) {}

CStealModelState::~CStealModelState() { DropLeftovers(); }

void CStealModelState::Start() {
  BoostMutexLock lock(&m_ctlMutex);
  if (m_stopBegun) return;
  // Reserved first, so that no started thread's object can be lost to a
  // failing push_back.
  m_surplus.reserve(m_surplus.size() + kSurplusPerStart);
  for (int i = 0; i < kSurplusPerStart; ++i) {
    m_surplus.emplace_back(new CThreadStealSurplus(this));
  }
  if (!m_dispatcher.joinable()) m_dispatcher = boost::thread(PoolThreadAttributes(), [this] { Run(); });
}

void CStealModelState::AddTask(CInnerTask* task) {
  if (task == nullptr) return;
  // Ours from here on: deleted if the queue cannot grow and the exception
  // leaves.
  CPriorityInnerTask entry(task, 0);
  entry.SetRoute(m_routes.IdOf(entry.RoutingName()));
  bool direct = false;
  bool wake = false;
  {
    runtime::MutexLock lock(&m_mutex);
    if (m_stop.load(std::memory_order_relaxed)) {
      // discarded below
    } else if (m_dispatcherIdle && m_tasks.empty()) {
      // Everything submitted before has reached its group: handing this
      // entry to its group directly keeps every group's order.
      direct = true;
    } else {
      wake = Enqueue(entry);
    }
  }
  if (direct && !RouteDirect(entry)) {
    runtime::MutexLock lock(&m_mutex);
    if (!m_stop.load(std::memory_order_relaxed)) wake = Enqueue(entry);
  }
  if (entry.GetTask() != nullptr) {
    // Over the bound, or stopping: the caller's thread learns of it, no lock
    // held.
    DiscardAndDelete(std::move(entry));
    return;
  }
  if (wake) m_cond.notify_one();
}

bool CStealModelState::Enqueue(CPriorityInnerTask& entry) {
  if (!QueueAdmits(m_tasks.size(), entry.GetTask()->GetParam().queueLimit)) return false;
  m_tasks.push_back(std::move(entry));
  if (!m_dispatcherIdle) return false;
  // Woken once: entries queued before it runs need no wake-up of their own.
  m_dispatcherIdle = false;
  return true;
}

bool CStealModelState::RouteDirect(CPriorityInnerTask& entry) {
  CThreadStealWork* group = FindWorkerFromAnyThread(entry.Route());
  // A group not made yet is the dispatcher's to make.
  return group != nullptr && group->PushDirect(entry);
}

CThreadStealWork* CStealModelState::FindWorkerFromAnyThread(uint32_t route) {
  CThreadStealWork* newest = m_newestWorker.load(std::memory_order_acquire);
  if (newest != nullptr && newest->Route() == route) return newest;
  BoostReaderLock lock(&m_rwMutex);
  return FindWorker(route).get();
}

void CStealModelState::Run() {
  for (;;) {
    {
      runtime::MutexLock lock(&m_mutex);
      while (m_tasks.empty()) {
        if (m_stop.load(std::memory_order_relaxed)) return;
        // No timeout: AddTask and Stop notify, and an idle pool must cost
        // no wake-ups.
        m_dispatcherIdle = true;
        m_cond.wait(lock.native());
        m_dispatcherIdle = false;
      }
      // Past the deadline nothing is routed any more: Stop discards it.
      if (PastStopDeadline()) return;
      // The whole queue in one step; the emptied batch keeps its capacity
      // for the submitters.
      m_batch.swap(m_tasks);
    }
    try {
      if (!Route(m_batch)) return;
    } catch (const std::exception& e) {
      // Out of memory while queueing: what was not routed is discarded, the
      // dispatcher lives on.
      CML_LOG_ERROR("[2.0][CStealModelState::Run] routing failed: %s", e.what());
      DiscardAll(m_batch);
    }
    m_batch.clear();
  }
}

bool CStealModelState::Route(std::vector<CPriorityInnerTask>& batch) {
  std::size_t i = 0;
  while (i < batch.size()) {
    if (PastStopDeadline()) return false;
    std::shared_ptr<CThreadStealWork> group;
    try {
      group = GetWorker(&batch[i]);
    } catch (const std::exception& e) {
      CML_LOG_ERROR("[2.0][CStealModelState::Route] no group for task %s: %s", batch[i].GetName().c_str(), e.what());
      DiscardAndDelete(std::move(batch[i]));
      ++i;
      continue;
    }
    // Consecutive entries of the same group go in under one lock.
    const std::size_t j = i + 1 + RunOfRoute(batch.data() + i + 1, batch.size() - i - 1, group->Route());
    group->PushBatch(&batch[i], j - i);
    i = j;
  }
  return true;
}

bool CStealModelState::PastStopDeadline() const {
  return m_stop.load(std::memory_order_relaxed) && StopDeadlinePassed();
}

std::shared_ptr<CThreadStealWork> CStealModelState::FindWorker(uint32_t route) const {
  for (const std::shared_ptr<CThreadStealWork>& w : m_workers) {
    if (w->Route() == route) return w;
  }
  return nullptr;
}

std::shared_ptr<CThreadStealWork> CStealModelState::GetWorker(CPriorityInnerTask* entry) {
  if (entry->Route() == CPriorityInnerTask::kNoRoute) entry->SetRoute(m_routes.IdOf(entry->RoutingName()));
  // No lock: only the dispatcher changes m_workers.
  if (std::shared_ptr<CThreadStealWork> found = FindWorkerAsDispatcher(entry->Route())) return found;
  const TaskParam& param = entry->GetTask()->GetParam();
  std::shared_ptr<CThreadStealWork> group = std::make_shared<CThreadStealWork>(
      std::string(entry->RoutingName()), param.threadCount, param.stealable, &m_signal, &m_stop, entry->Route());
  BoostWriterLock lock(&m_rwMutex);
  m_workers.push_back(group);
  m_newestWorker.store(group.get(), std::memory_order_release);
  return group;
}

// One group at a time, by index (groups are only ever appended): a copy of
// the list would allocate, and a surplus thread has nobody to hand an
// allocation failure to.
bool CStealModelState::StealOnce() {
  bool worked = false;
  CPriorityInnerTask entry(nullptr, 0);
  for (std::size_t i = 0;; ++i) {
    std::shared_ptr<CThreadStealWork> group;
    {
      BoostReaderLock lock(&m_rwMutex);
      if (i >= m_workers.size()) break;
      group = m_workers[i];
    }
    if (group->TakeTask(entry)) {
      RunAndDelete(std::move(entry));
      worked = true;
    }
  }
  return worked;
}

void CStealModelState::SetLogLeftovers(bool log) { g_logLeftovers.store(log, std::memory_order_release); }

bool CStealModelState::Stop() {
  BoostMutexLock stopLock(&m_stopMutex);
  if (m_stopDone) return m_stopClean;
  const auto begun = std::chrono::steady_clock::now();
  const auto deadline = BeginProcessStop();
  if (runtime::OtherThreadsEnded()) return StopWithoutThreads();
  {
    BoostMutexLock lock(&m_ctlMutex);
    m_stopBegun = true;
  }
  // A dispatcher waiting with an empty queue routes nothing more once the
  // flag is set (AddTask then discards): the groups need not wait for it.
  bool dispatcherIdle = false;
  {
    runtime::MutexLock lock(&m_mutex);
    m_stop.store(true, std::memory_order_relaxed);
    dispatcherIdle = m_dispatcherIdle && m_tasks.empty();
  }
  m_cond.notify_all();
  // Tasks in WaitUntil end now, while the dispatcher still routes.
  std::vector<std::shared_ptr<CThreadStealWork>> groups;
  {
    BoostReaderLock lock(&m_rwMutex);
    groups = m_workers;
  }
  for (const std::shared_ptr<CThreadStealWork>& g : groups) g->WakeTaskWaits();

  // A busy dispatcher routes what is queued, then returns. Only then may the
  // groups stop, or they would drop what it still routes. An idle one is
  // joined after every thread has been told, so that all of them end at
  // once rather than one wake-up after another.
  bool dispatcherDone = dispatcherIdle || JoinThreadUntil(m_dispatcher, deadline);
  if (!dispatcherIdle) {
    BoostReaderLock lock(&m_rwMutex);
    groups = m_workers;
  }
  for (const std::shared_ptr<CThreadStealWork>& g : groups) g->RequestStop();
  for (const std::unique_ptr<CThreadStealSurplus>& s : m_surplus) s->RequestStop();
  if (dispatcherIdle) dispatcherDone = JoinThreadUntil(m_dispatcher, deadline);

  bool clean = dispatcherDone;
  // A dispatcher still running may yet add threads to a group: leave them.
  if (dispatcherDone) {
    for (const std::shared_ptr<CThreadStealWork>& g : groups) clean = g->JoinUntil(deadline) && clean;
  }
  for (const std::unique_ptr<CThreadStealSurplus>& s : m_surplus) clean = s->JoinUntil(deadline) && clean;

  m_stopDone = true;
  m_stopClean = clean;
  if (!clean) {
    // Nothing here is freed from now on (the caller leaks this state); the
    // threads that did not end are let go, so that none is left unjoined.
    // Stopped groups start no threads, so this holds even while the
    // dispatcher still runs.
    for (const std::shared_ptr<CThreadStealWork>& g : groups) g->DetachThreads();
    for (const std::unique_ptr<CThreadStealSurplus>& s : m_surplus) s->Detach();
    if (m_dispatcher.joinable()) m_dispatcher.detach();
    CML_LOG_ERROR(
        "[2.0][CStealModelState::Stop] threads still busy after %lld ms are left running",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - begun).count()));
    return false;
  }
  LogLeftovers(DropLeftovers());
  return true;
}

// Windows' process exit: every pool thread is gone already, so nothing is
// waited for; what was queued or being run is handed back (each task keeps
// what it can).
// A lock an ended thread held stays held for good: only locks free at once
// are taken here, and the pool's threads are not detached (the pool is
// never destroyed, so no thread object ends with it).
bool CStealModelState::StopWithoutThreads() {
  if (m_ctlMutex.TryLock()) {
    m_stopBegun = true;
    m_ctlMutex.Unlock();
  }
  m_stop.store(true, std::memory_order_relaxed);
  m_stopDone = true;
  m_stopClean = true;
  std::size_t dropped = DiscardRunning() + DiscardAll(m_batch) + DiscardAll(m_tasks);
  for (const std::shared_ptr<CThreadStealWork>& g : m_workers) {
    const std::size_t n = g->DropQueuedIfFree();
    if (n != SIZE_MAX) dropped += n;
  }
  LogLeftovers(dropped);
  return true;
}

std::size_t CStealModelState::DropLeftovers() {
  // Runs only when no pool thread is left, so the queues are ours. The
  // batch holds what a dispatcher stopped at the deadline left unrouted.
  std::size_t dropped = DiscardAll(m_batch) + DiscardAll(m_tasks);
  for (const std::shared_ptr<CThreadStealWork>& g : m_workers) dropped += g->DropQueued();
  return dropped;
}

std::size_t CStealModelState::DiscardAll(std::vector<CPriorityInnerTask>& entries) {
  std::size_t count = 0;
  for (CPriorityInnerTask& entry : entries) {
    if (entry.GetTask() == nullptr) continue;  // routed already
    DiscardAndDelete(std::move(entry));
    ++count;
  }
  entries.clear();
  return count;
}

}  // namespace comm_methodlib
