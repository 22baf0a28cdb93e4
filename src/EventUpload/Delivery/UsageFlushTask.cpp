#include "EventUpload/Delivery/UsageFlushTask.h"

#include <utility>

#include "EventUpload/Delivery/UsageDelivery.h"

namespace comm_methodlib {

void CUsageFlushTask::Answer::Set(State state) {
  runtime::MutexLock lock(&m_mutex);
  m_state = state;
  m_ready.notify_all();
}

CUsageFlushTask::Answer::State CUsageFlushTask::Answer::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  runtime::MutexLock lock(&m_mutex);
  m_ready.wait_until(lock.native(), deadline, [this]() REQUIRES(m_mutex) { return m_state != kPending; });
  return m_state;
}

// On the upload thread, in turn with the events.
CUsageFlushTask::CUsageFlushTask(std::shared_ptr<Answer> answer)
    : CInnerTask(kUploadThreadGroup), m_answer(std::move(answer)) {}

void CUsageFlushTask::Exec() {
  Answer::State state = Answer::kUnsettled;
  try {
    CUsageDelivery& delivery = CUsageDelivery::Instance();
    delivery.Replay();
    if (delivery.NothingKeptLeft()) state = Answer::kSettled;
  } catch (...) {
    // Out of memory: unsettled; the caller may ask again.
  }
  m_answer->Set(state);
}

void CUsageFlushTask::Discard() { m_answer->Set(Answer::kUnsettled); }

}  // namespace comm_methodlib
