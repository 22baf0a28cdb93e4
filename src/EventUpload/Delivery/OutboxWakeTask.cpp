#include "EventUpload/Delivery/OutboxWakeTask.h"

#include <new>

#include "EventUpload/Delivery/OutboxReplayTask.h"
#include "ThreadPool/ThreadPoolStealModel.h"

namespace comm_methodlib {

COutboxWakeTask::COutboxWakeTask(std::chrono::steady_clock::time_point when)
    : CInnerTask("UsageOutboxWake"), m_when(when) {}

void COutboxWakeTask::Exec() {
  // One timed wait: an idle client in an outage wakes only when it ends.
  if (!CThreadPoolStealModel::WaitUntil(m_when)) return;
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
