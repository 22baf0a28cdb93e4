#include "EventUpload/Delivery/OutboxWakeTask.h"

#include <new>

#include "EventUpload/Delivery/OutboxReplayTask.h"
#include "ThreadPool/ThreadPoolStealModel.h"

namespace comm_methodlib {
namespace {

const char* GroupOf(CUsageDelivery::Wake what) {
  return what == CUsageDelivery::Wake::kReplay ? "UsageOutboxWake" : "UsageHeldWrite";
}

}  // namespace

COutboxWakeTask::COutboxWakeTask(std::chrono::steady_clock::time_point when, CUsageDelivery::Wake what)
    : CInnerTask(GroupOf(what)), m_when(when), m_what(what) {}

void COutboxWakeTask::Exec() {
  // One timed wait: an idle client in an outage wakes only when it ends.
  if (!CThreadPoolStealModel::WaitUntil(m_when)) return;
  COutboxReplayTask* task = nullptr;
  try {
    task = new COutboxReplayTask(m_what == CUsageDelivery::Wake::kReplay ? COutboxReplayTask::kReplay
                                                                         : COutboxReplayTask::kWriteHeld);
  } catch (...) {
    return;  // out of memory: the next event replays, or writes what is held
  }
  Base::CSingleton<CThreadPoolStealModel>::Instance().AddTask(task);
}

void COutboxWakeTask::Schedule(std::chrono::steady_clock::time_point when, CUsageDelivery::Wake what) {
  COutboxWakeTask* task = new (std::nothrow) COutboxWakeTask(when, what);
  if (task != nullptr) Base::CSingleton<CThreadPoolStealModel>::Instance().AddTask(task);
}

}  // namespace comm_methodlib
