#ifndef EVENTUPLOAD_DELIVERY_OUTBOXWAKETASK_H_
#define EVENTUPLOAD_DELIVERY_OUTBOXWAKETASK_H_

#include <chrono>

#include "ThreadPool/InnerTask.h"

namespace comm_methodlib {

// Waits, on a thread of its own group, until an outage's pause ends, then
// queues a replay task for the upload thread, so that kept events go out
// even when no new event arrives. Gives up when the pool stops.
class COutboxWakeTask : public CInnerTask {
 public:
  explicit COutboxWakeTask(std::chrono::steady_clock::time_point when);

  void Exec() override;

  // CUsageDelivery's wake hook.
  static void Schedule(std::chrono::steady_clock::time_point when);

 private:
  std::chrono::steady_clock::time_point m_when;
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_DELIVERY_OUTBOXWAKETASK_H_
