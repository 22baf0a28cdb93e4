#ifndef EVENTUPLOAD_EVENTUPLOADTASK_H_
#define EVENTUPLOAD_EVENTUPLOADTASK_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Base/libcurlUtil.h"
#include "EventUpload/Delivery/DeliveryCounters.h"
#include "EventUpload/UsageTypes.h"
#include "Runtime/SharedPool.h"
#include "ThreadPool/InnerTask.h"

namespace protocol {
struct IInboundData;
}  // namespace protocol

namespace comm_methodlib {

// One usage event on its way to the usage-statistics service. Region 7 takes
// the cloud path (access token first, then bodies of at most 11 records,
// each record made just before its body goes out); any other region the
// direct path (one body with all attributes; its timestamp and the members
// after the attributes are printed as it is sent). The task prints the
// bodies and hands them to CUsageDelivery, which sends, logs the outcome and
// keeps what must be kept.
//
// Each event gets a random key when it is posted (a version 4 UUID in its
// text form): its direct body is sent under that key, the n-th body of a
// cloud event under "<key>.<n>" (n from 1), so that every copy of a body
// carries the same Idempotency-Key and no two bodies share one.
class CEventUploadTask : public CInnerTask {
 public:
  CEventUploadTask(Base::libcurlUtil::enumRegionType region, enumKeyType keyType,
                   const std::map<std::string, std::string>& attributes);
  ~CEventUploadTask() override;

  // Made on the caller's thread and deleted on the upload thread: from the
  // shared pool, like the attributes it carries (see runtime::SharedPool).
  static void* operator new(std::size_t bytes) { return runtime::SharedPoolAllocate(bytes, alignof(CEventUploadTask)); }
  static void operator delete(void* block, std::size_t bytes) noexcept {
    runtime::SharedPoolFree(block, bytes, alignof(CEventUploadTask));
  }

  // The event's number from CDeliveryCounters::Accept: once it has run or
  // been discarded, its outcome is counted. A task without one (made
  // directly) counts nothing.
  void SetSequence(uint64_t seq) { m_seq = seq; }

  // Swallows everything: an allocation failure loses this event only, and
  // the upload thread goes on.
  void Exec() override;
  // The event will not be sent now (a queue is full, or the library is
  // stopping): its body is staged for the outbox (written by the upload
  // thread or at the end of the stop; never waits on disk). Without an
  // outbox it is counted; the upload thread's next event (at most once a
  // second) or the exit logs the count since the line before. Safe at any
  // time, also during process exit. It writes no line of its own; it may
  // wait for the staging's lock, and a consent change it is the first to
  // notice empties the outbox (an SQLite purge) on the calling thread.
  void Discard() override;

  // Counts an event dropped because the process is exiting, without a log
  // line or a task.
  static void CountDroppedAtExit();

  // Events discarded in this process so far.
  static uint64_t DiscardedCount();
  // Logs the discarded events not yet in a line.
  static void ReportDiscarded();

 private:
  EventOutcome execDirect(const std::string& moduleKey);
  EventOutcome execCloud(const std::string& moduleKey);
  void record(EventOutcome outcome);
  std::vector<std::string> cloudBodies(const std::string& moduleKey);
  // The key of the event's body `index` (0 for the direct body, 1, 2, ...
  // for a cloud event's).
  std::string bodyKey(size_t index) const;

  static std::string currentLocalTime();
  static std::string jsonText(protocol::IInboundData& record);

  // The caller's attributes in its map's (ascending) order, unless the
  // direct body was printed as the event was posted. Copied into one array
  // from the shared pool on the caller's thread: a map copy would allocate
  // once per entry there, and free it on the upload thread.
  using AttributeText = runtime::PooledString;
  using Attribute = std::pair<AttributeText, AttributeText>;
  using AttributeList = std::vector<Attribute, runtime::SharedPoolAllocator<Attribute>>;
  // A version 4 UUID in its text form, and its end.
  static constexpr std::size_t kKeyLength = 36;

  enumKeyType m_keyType;
  Base::libcurlUtil::enumRegionType m_region;
  AttributeList m_attributes;  // unless m_headPrinted
  // Direct path with large attribute texts: the body up to its attributes,
  // printed on the caller's thread in place of a copy of the map (the
  // attributes are fixed at posting), finished in place with the timestamp
  // when it is sent. Otherwise empty until a discarded event's body.
  std::string m_body;
  bool m_headPrinted = false;
  std::size_t m_headSize = 0;  // the head's bytes in m_body
  uint64_t m_seq = kNoSequence;
  char m_key[kKeyLength + 1];  // made on the posting thread; in place, so that no thread frees another's text

  static constexpr uint64_t kNoSequence = UINT64_MAX;
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_EVENTUPLOADTASK_H_
