#include "EventUpload/OutboxReplayTask.h"

#include "EventUpload/UsageDelivery.h"

namespace comm_methodlib {

void COutboxReplayTask::Exec() {
  try {
    CUsageDelivery::Instance().Replay();
  } catch (...) {
    // Out of memory: the rows stay kept for the next attempt.
  }
}

}  // namespace comm_methodlib
