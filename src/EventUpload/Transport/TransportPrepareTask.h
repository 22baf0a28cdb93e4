#ifndef EVENTUPLOAD_TRANSPORT_TRANSPORTPREPARETASK_H_
#define EVENTUPLOAD_TRANSPORT_TRANSPORTPREPARETASK_H_

#include "ThreadPool/InnerTask.h"

namespace comm_methodlib {

// libcurl's process-wide set-up (runtime::HttpClient::Prepare, about a
// millisecond), queued once per process ahead of the first event. Its group
// has no thread of its own: a surplus thread steals it and does the set-up
// while the upload thread is still starting or preparing that event, which
// then finds it done instead of doing it first. Discarded, it does nothing.
class CTransportPrepareTask : public CInnerTask {
 public:
  CTransportPrepareTask();

  void Exec() override;

  // Hands one to the pool the first time it is called in this process (a
  // fork child inherits the set-up); later calls do nothing. Never throws:
  // without memory the first exchange does the set-up.
  static void QueueOnce();
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_TRANSPORT_TRANSPORTPREPARETASK_H_
