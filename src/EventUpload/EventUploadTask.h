#ifndef EVENTUPLOAD_EVENTUPLOADTASK_H_
#define EVENTUPLOAD_EVENTUPLOADTASK_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Base/libcurlUtil.h"
#include "EventUpload/EventUploadMgr.h"
#include "EventUpload/OutboxRow.h"
#include "EventUpload/UsageDelivery.h"
#include "Runtime/HttpClient.h"
#include "ThreadPool/InnerTask.h"

namespace protocol {
struct IInboundData;
struct NeboSystemInfo;
}  // namespace protocol

struct cJSON;

namespace comm_methodlib {

// One usage event on its way to the usage-statistics service. Region 7 takes
// the cloud path (access token, then bodies of at most 11 records); any
// other region the direct path (one body with all attributes). Every
// failure is logged; only an allocation failure (std::bad_alloc) leaves Exec,
// and the pool logs it.
class CEventUploadTask : public CInnerTask {
 public:
  CEventUploadTask(Base::libcurlUtil::enumRegionType region, enumKeyType keyType,
                   const std::map<std::string, std::string>& attributes);
  ~CEventUploadTask() override;

  // A task without an event that sends what the outbox keeps (at start, and
  // when an outage's pause ends). Runs on the upload thread like the others.
  static CEventUploadTask* NewReplay();

  void Exec() override;
  // The event will not be sent now (a queue is full, or the library is
  // stopping): its body goes to the outbox's memory queue (written by the
  // upload thread or at the end of the stop; never waits on disk). Without an
  // outbox it is counted, and logged at most once a second with the count so
  // far, so that no event vanishes without trace. Safe at any time, also
  // during process exit.
  void Discard() override;
  // A direct event prints its body ahead, on the upload thread while the
  // event before it awaits its reply, with the masked text for the log if
  // the outcome line would be written then.
  void Prepare() override;

  // Counts an event dropped because the process is exiting, without a log
  // line or a task.
  static void CountDroppedAtExit();

  // Events discarded in this process so far.
  static uint64_t DiscardedCount();

 private:
  void execDirect(const std::string& moduleKey);
  void execCloud(const std::string& moduleKey);
  std::vector<std::string> cloudBodies(const std::string& moduleKey);
  // Hands one body to the delivery layer; logs when it was kept.
  CUsageDelivery::Result deliver(OutboxTarget target, const std::string& body);
  // The delivery layer's sender: one body to its target.
  runtime::HttpResponse sendBody(OutboxTarget target, const std::string& body, int maxRetries);
  runtime::HttpResponse sendCloud(const std::string& body, int maxRetries);

  // The cached token, else a fresh one; true when the task holds a token.
  bool getAccessToken();
  bool fetchAccessToken();

  static std::string currentLocalTime();
  static std::string jsonText(protocol::IInboundData& record);

  // The caller's attributes in its map's (ascending) order. Copied into one
  // array on the caller's thread: a map copy would allocate once per entry
  // there, and free it on the upload thread.
  using AttributeList = std::vector<std::pair<std::string, std::string>>;

  enumKeyType m_keyType;
  Base::libcurlUtil::enumRegionType m_region;
  AttributeList m_attributes;
  std::string m_accessToken;
  double m_expireTime;
  bool m_tokenRefreshed;  // a 401 has already cost this task one new token
  bool m_replayOnly = false;
  bool m_tokenFailed = false;  // the last send found no token
  // Made by Prepare: the body, and its masked form when m_preparedLogged.
  bool m_prepared = false;
  bool m_preparedLogged = false;
  std::string m_body;
  std::string m_masked;
  CUsageDelivery::SendFn m_send;
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_EVENTUPLOADTASK_H_
