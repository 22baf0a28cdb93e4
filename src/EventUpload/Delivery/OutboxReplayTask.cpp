#include "EventUpload/Delivery/OutboxReplayTask.h"

#include "EventUpload/Delivery/UsageDelivery.h"

namespace comm_methodlib {

COutboxReplayTask::COutboxReplayTask() : CInnerTask(kUploadThreadGroup) {}

void COutboxReplayTask::Exec() {
  try {
    CUsageDelivery::Instance().Replay();
  } catch (...) {
    // Out of memory: the rows stay kept for the next attempt.
  }
}

}  // namespace comm_methodlib
