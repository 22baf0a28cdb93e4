#ifndef EVENTUPLOAD_DELIVERY_OUTBOXREPLAYTASK_H_
#define EVENTUPLOAD_DELIVERY_OUTBOXREPLAYTASK_H_

#include "ThreadPool/InnerTask.h"

namespace comm_methodlib {

// Sends what the outbox keeps (at start, and when an outage's pause ends),
// or writes what is held in memory once it is due (kWriteHeld). It runs on
// the upload thread in turn with the events; discarded, it does nothing
// (the rows stay kept, and the exit writes what is held).
class COutboxReplayTask : public CInnerTask {
 public:
  enum Job { kReplay, kWriteHeld };

  // Routed by the upload task's class name, as the pool routes an upload
  // task (whose name is empty), so that both share the one upload thread.
  explicit COutboxReplayTask(Job job = kReplay);

  // Swallows everything: an allocation failure ends this replay only, the
  // next event or wake-up replays again.
  void Exec() override;

 private:
  const Job m_job;
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_DELIVERY_OUTBOXREPLAYTASK_H_
