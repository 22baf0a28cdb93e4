#ifndef EVENTUPLOAD_DELIVERY_USAGEFLUSHTASK_H_
#define EVENTUPLOAD_DELIVERY_USAGEFLUSHTASK_H_

#include <chrono>
#include <condition_variable>
#include <memory>

#include "Runtime/Mutex.h"
#include "ThreadPool/InnerTask.h"

namespace comm_methodlib {

// A flush's marker on the upload thread. Upload tasks run there one at a
// time in posting order, so when the marker runs every event posted before
// it has run or been discarded: it then replays what is kept and answers
// whether nothing this process kept is left. The caller waits for the
// answer only as long as it chose; the marker may answer later, to nobody.
class CUsageFlushTask : public CInnerTask {
 public:
  // Shared by the marker and its caller.
  class Answer {
   public:
    enum State { kPending, kSettled, kUnsettled };
    void Set(State state);
    // The answer, or kPending when `deadline` passes first.
    State WaitUntil(std::chrono::steady_clock::time_point deadline);

   private:
    runtime::Mutex m_mutex;
    std::condition_variable m_ready;
    State m_state GUARDED_BY(m_mutex) = kPending;
  };

  explicit CUsageFlushTask(std::shared_ptr<Answer> answer);

  // Swallows everything: a failure answers kUnsettled.
  void Exec() override;
  // Refused by a full queue or a stop: kUnsettled.
  void Discard() override;

 private:
  std::shared_ptr<Answer> m_answer;
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_DELIVERY_USAGEFLUSHTASK_H_
