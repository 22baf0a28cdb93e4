#include "ThreadPool/ThreadStealWork.h"

#include <cstdint>

#include <algorithm>
#include <exception>
#include <thread>

#include "Runtime/Log.h"
#include "Runtime/ProcessFork.h"
#include "ThreadPool/PoolThread.h"
#include "ThreadPool/ProcessStop.h"
#include "ThreadPool/StealModelState.h"

namespace comm_methodlib {

namespace {

// The group whose Run the calling thread is in; null on other threads.
// In a fork child it is the parent's, whose lock may be held for good.
thread_local CThreadStealWork* t_group = nullptr;
thread_local uint64_t t_groupGeneration = 0;

}  // namespace

CThreadStealWork::CThreadStealWork(const std::string& name, int32_t threadCount, bool stealable, CStealSignal* signal,
                                   const std::atomic<bool>* poolStopping, uint32_t route)
    : m_name(name),
      m_route(route),
      m_stealable(stealable),
      m_signal(stealable ? signal : nullptr),
      m_stop(false),
      m_poolStopping(poolStopping),
      m_count(0),
      m_idle(0),
      m_woken(0),
      m_wanted(threadCount > 0 ? threadCount : 0),
      m_startFailed(false) {
  m_threads.reserve(static_cast<std::size_t>(m_wanted));
  EnsureThreads();
}

CThreadStealWork::~CThreadStealWork() { DropQueued(); }

std::size_t CThreadStealWork::DropQueued() {
  std::deque<CPriorityInnerTask> left;
  {
    runtime::MutexLock lock(&m_mutex);
    left.swap(m_tasks);
    m_count.store(0, std::memory_order_relaxed);
  }
  const std::size_t count = left.size();
  for (CPriorityInnerTask& entry : left) DiscardAndDelete(std::move(entry));
  return count;
}

std::size_t CThreadStealWork::DropQueuedIfFree() {
  std::deque<CPriorityInnerTask> left;
  if (!m_mutex.TryLock()) return SIZE_MAX;
  {
    runtime::MutexLock lock(&m_mutex, std::adopt_lock);
    left.swap(m_tasks);
    m_count.store(0, std::memory_order_relaxed);
  }
  const std::size_t count = left.size();
  for (CPriorityInnerTask& entry : left) DiscardAndDelete(std::move(entry));
  return count;
}

void CThreadStealWork::EnsureThreads() {
  // Under the group's lock, so that a stop that gives up on the dispatcher
  // can still let go of this group's threads (DetachThreads); a stopped
  // group starts none.
  runtime::MutexLock lock(&m_mutex);
  while (!m_stop.load(std::memory_order_relaxed) && m_threads.size() < static_cast<std::size_t>(m_wanted)) {
    try {
      // The new thread waits for the lock held here before it looks at the queue.
      std::unique_ptr<boost::thread> t(new boost::thread(PoolThreadAttributes(), [this] { Run(); }));
      m_threads.push_back(std::move(t));  // capacity reserved: cannot throw
    } catch (const std::exception& e) {
      // Entries wait in the queue; the next entry routed here tries again.
      if (!m_startFailed.load(std::memory_order_relaxed)) {
        CML_LOG_ERROR("[2.0][CThreadStealWork::EnsureThreads] group %s started %d of %d threads: %s", m_name.c_str(),
                      static_cast<int>(m_threads.size()), static_cast<int>(m_wanted), e.what());
      }
      m_startFailed.store(true, std::memory_order_release);
      return;
    }
  }
  if (m_startFailed.load(std::memory_order_relaxed)) {
    CML_LOG_INFO("[2.0][CThreadStealWork::EnsureThreads] group %s has all %d threads now", m_name.c_str(),
                 static_cast<int>(m_wanted));
    m_startFailed.store(false, std::memory_order_release);
  }
}

bool CThreadStealWork::Accept(CPriorityInnerTask& entry) {
  if (!QueueAdmits(m_tasks.size(), entry.GetTask()->GetParam().queueLimit)) return false;
  if (entry.GetPriority() == 1) {
    m_tasks.push_front(std::move(entry));
  } else {
    m_tasks.push_back(std::move(entry));
  }
  return true;
}

void CThreadStealWork::PushTask(CPriorityInnerTask* entry) {
  std::unique_ptr<CPriorityInnerTask> owned(entry);
  PushBatch(entry, 1);
}

void CThreadStealWork::PushBatch(CPriorityInnerTask* entries, std::size_t count) {
  if (m_stop.load(std::memory_order_acquire)) {
    for (std::size_t i = 0; i < count; ++i) DiscardAndDelete(std::move(entries[i]));
    return;
  }
  if (m_startFailed.load(std::memory_order_relaxed)) EnsureThreads();
  Enqueue(entries, count);
}

bool CThreadStealWork::PushDirect(CPriorityInnerTask& entry) {
  if (m_startFailed.load(std::memory_order_acquire) || m_stop.load(std::memory_order_acquire) ||
      m_count.load(std::memory_order_relaxed) != 0) {
    return false;
  }
  int idle = 0;
  {
    runtime::MutexLock lock(&m_mutex);
    // Only into an empty queue: the entry is next, whether a thread waits
    // for it or comes back to it. A group with a backlog takes its entries
    // from the dispatcher, in batches.
    if (!m_tasks.empty() || !Accept(entry)) return false;
    m_count.store(m_tasks.size(), std::memory_order_relaxed);
    idle = TakeWakeups(1);
  }
  if (idle != 0) m_cond.notify_one();
  if (m_signal != nullptr) m_signal->Notify(1);
  return true;
}

void CThreadStealWork::Enqueue(CPriorityInnerTask* entries, std::size_t count) {
  std::size_t accepted = 0;
  int idle = 0;
  {
    runtime::MutexLock lock(&m_mutex);
    for (std::size_t i = 0; i < count; ++i) {
      if (Accept(entries[i])) {
        ++accepted;
      } else {
        DiscardAndDelete(std::move(entries[i]));
      }
    }
    m_count.store(m_tasks.size(), std::memory_order_relaxed);
    idle = TakeWakeups(accepted);
  }
  // Wake one waiting thread per accepted entry; none when nobody waits.
  for (int n = 0; n < idle; ++n) m_cond.notify_one();
  if (m_signal != nullptr && accepted != 0) m_signal->Notify(accepted);
}

int CThreadStealWork::TakeWakeups(std::size_t entries) {
  const int unwoken = m_idle - m_woken;
  const int wake = static_cast<std::size_t>(unwoken) < entries ? unwoken : static_cast<int>(entries);
  m_woken += wake;
  return wake;
}

bool CThreadStealWork::TakeTask(CPriorityInnerTask& out) {
  if (!m_stealable || m_count.load(std::memory_order_relaxed) == 0) return false;
  runtime::MutexLock lock(&m_mutex);
  if (m_tasks.empty() || PastStopDeadline()) return false;
  out = std::move(m_tasks.front());
  m_tasks.pop_front();
  m_count.store(m_tasks.size(), std::memory_order_relaxed);
  return true;
}

void CThreadStealWork::PrepareNextOfThisThread() {
  CThreadStealWork* group = t_group;
  if (group == nullptr || t_groupGeneration != runtime::CProcessFork::Generation()) return;
  // Under the lock, so that no thread takes, steals or drops the entry
  // while it prepares.
  runtime::MutexLock lock(&group->m_mutex);
  if (group->m_tasks.empty() || group->PastStopDeadline()) return;
  CInnerTask* next = group->m_tasks.front().GetTask();
  if (next == nullptr) return;
  try {
    next->Prepare();
  } catch (...) {
    // Only done ahead: Exec does it again.
  }
}

bool CThreadStealWork::WaitOnThisThread(std::chrono::steady_clock::time_point when) {
  CThreadStealWork* group = t_group;
  if (group == nullptr || t_groupGeneration != runtime::CProcessFork::Generation()) {
    const std::chrono::milliseconds kSlice(20);
    while (std::chrono::steady_clock::now() < when) {
      if (ProcessStopping()) return false;
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(kSlice, when - std::chrono::steady_clock::now()));
    }
    return !ProcessStopping();
  }
  runtime::MutexLock lock(&group->m_mutex);
  // Either flag ends the wait: the pool's is set, and WakeTaskWaits called,
  // as its Stop begins; the group's later, by RequestStop.
  const auto stopping = [group] {
    return group->m_stop.load(std::memory_order_acquire) ||
           (group->m_poolStopping != nullptr && group->m_poolStopping->load(std::memory_order_relaxed));
  };
  group->m_taskWait.wait_until(lock.native(), when, stopping);
  return !stopping() && !ProcessStopping();
}

void CThreadStealWork::Run() {
  t_group = this;
  t_groupGeneration = runtime::CProcessFork::Generation();
  for (;;) {
    CPriorityInnerTask entry(nullptr, 0);
    {
      runtime::MutexLock lock(&m_mutex);
      for (;;) {
        // Stopping: finish the queue, but start nothing past the deadline.
        // Past it with the pool stopping but this group not yet told to,
        // wait for RequestStop.
        const bool late = PastStopDeadline();
        if (m_stop.load(std::memory_order_acquire) && (m_tasks.empty() || late)) return;
        if (!m_tasks.empty() && !late) break;
        // No timeout: pushes and RequestStop notify under this lock's
        // protocol, and an idle group must cost no wake-ups.
        ++m_idle;
        m_cond.wait(lock.native());
        --m_idle;
        // Woken by a push, or for nothing: either way one wake-up less is
        // on its way.
        if (m_woken > 0) --m_woken;
      }
      entry = std::move(m_tasks.front());
      m_tasks.pop_front();
      m_count.store(m_tasks.size(), std::memory_order_relaxed);
    }
    RunAndDelete(std::move(entry));
  }
}

bool CThreadStealWork::PastStopDeadline() const {
  const bool stopping = m_stop.load(std::memory_order_acquire) ||
                        (m_poolStopping != nullptr && m_poolStopping->load(std::memory_order_relaxed));
  return stopping && StopDeadlinePassed();
}

void CThreadStealWork::RequestStop() {
  {
    runtime::MutexLock lock(&m_mutex);
    m_stop.store(true, std::memory_order_release);
  }
  m_cond.notify_all();
  m_taskWait.notify_all();
}

void CThreadStealWork::WakeTaskWaits() {
  // Under the lock, so that a waiter that has just tested the pool's flag
  // is already waiting when it is woken.
  { runtime::MutexLock lock(&m_mutex); }
  m_taskWait.notify_all();
}

bool CThreadStealWork::JoinUntil(std::chrono::steady_clock::time_point deadline) {
  bool all = true;
  for (std::unique_ptr<boost::thread>& t : m_threads) {
    if (!JoinThreadUntil(*t, deadline)) all = false;
  }
  return all;
}

void CThreadStealWork::DetachThreads() {
  runtime::MutexLock lock(&m_mutex);
  for (std::unique_ptr<boost::thread>& t : m_threads) {
    if (t->joinable()) t->detach();
  }
}

}  // namespace comm_methodlib
