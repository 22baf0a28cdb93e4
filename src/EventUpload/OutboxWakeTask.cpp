/*
 * Waits on a pool thread until a given time, then queues a replay task, giving up once the pool is
 * stopping.
 */
#include "EventUpload/OutboxWakeTask.h"

#include <algorithm>
#include <new>
#include <thread>

#include "EventUpload/OutboxReplayTask.h"
#include "ThreadPool/ThreadPoolStealModel.h"

namespace comm_methodlib {
namespace {

const std::chrono::milliseconds kSlice(50);  // how soon a stop is noticed

}  // namespace

COutboxWakeTask::COutboxWakeTask(std::chrono::steady_clock::time_point when)
    : CInnerTask("UsageOutboxWake"), m_when(when) {}

void COutboxWakeTask::Exec() {
  while (std::chrono::steady_clock::now() < m_when) {
    if (CThreadPoolStealModel::IsStopping()) return;
    // A 120 ms wait sleeps about 50, 50 and 20 ms; if the time passes between the two clock reads,
    // the negative duration returns at once.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        kSlice, m_when - std::chrono::steady_clock::now()));
  }
  // Catches a stop during the last slice, and a time already past, for which the loop body never
  // ran.
  if (CThreadPoolStealModel::IsStopping()) return;
  COutboxReplayTask* replay = nullptr;
  try {
    replay = new COutboxReplayTask;
  } catch (...) {
    return;  // out of memory: the next event replays
  }
  Base::CSingleton<CThreadPoolStealModel>::Instance().AddTask(replay);
}

void COutboxWakeTask::Schedule(std::chrono::steady_clock::time_point when) {
  COutboxWakeTask* task = new (std::nothrow) COutboxWakeTask(when);
  if (task != nullptr) Base::CSingleton<CThreadPoolStealModel>::Instance().AddTask(task);
}

}  // namespace comm_methodlib
