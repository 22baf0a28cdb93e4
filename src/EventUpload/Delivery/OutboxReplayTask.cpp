#include "EventUpload/Delivery/OutboxReplayTask.h"

#include "EventUpload/Delivery/UsageDelivery.h"

namespace comm_methodlib {

COutboxReplayTask::COutboxReplayTask(Job job) : CInnerTask(kUploadThreadGroup), m_job(job) {}

void COutboxReplayTask::Exec() {
  try {
    if (m_job == kWriteHeld) {
      CUsageDelivery::Instance().WriteHeldIfDue();
    } else {
      CUsageDelivery::Instance().Replay();
    }
  } catch (...) {
    // Out of memory: the rows stay kept for the next attempt.
  }
}

}  // namespace comm_methodlib
