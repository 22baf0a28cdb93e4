#ifndef EVENTUPLOAD_DELIVERY_OUTBOXWAKETASK_H_
#define EVENTUPLOAD_DELIVERY_OUTBOXWAKETASK_H_

#include <chrono>

#include "EventUpload/Delivery/UsageDelivery.h"
#include "ThreadPool/InnerTask.h"

namespace comm_methodlib {

// Waits on a thread of its own group until `when`, then queues a task for
// the upload thread, so that what is kept or held moves on even when no new
// event arrives: at an outage's pause end a replay, at a held row's due
// time the write of what is held. The two wait in groups of their own, so a
// pause of minutes never holds up a write due in a second. Gives up when the
// pool stops (the exit writes what is held).
class COutboxWakeTask : public CInnerTask {
 public:
  COutboxWakeTask(std::chrono::steady_clock::time_point when, CUsageDelivery::Wake what);

  void Exec() override;

  // CUsageDelivery's wake hook.
  static void Schedule(std::chrono::steady_clock::time_point when, CUsageDelivery::Wake what);

 private:
  std::chrono::steady_clock::time_point m_when;
  CUsageDelivery::Wake m_what;
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_DELIVERY_OUTBOXWAKETASK_H_
