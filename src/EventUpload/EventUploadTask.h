#ifndef EVENTUPLOAD_EVENTUPLOADTASK_H_
#define EVENTUPLOAD_EVENTUPLOADTASK_H_

#include <cstdint>
#include <map>
#include <string>

#include "Base/libcurlUtil.h"
#include "EventUpload/EventUploadMgr.h"
#include "ThreadPool/InnerTask.h"

namespace protocol {
struct IInboundData;
struct NeboSystemInfo;
}  // namespace protocol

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

  void Exec() override;
  // The event will not be sent (a queue is full, or the library is
  // stopping): counted, and logged at most once a second with the count so
  // far, so that no event vanishes without trace. Lock-free apart from the
  // rare log line; safe at any time, also during process exit.
  void Discard() override;

  // Events discarded in this process so far.
  static uint64_t DiscardedCount();

 private:
  void execDirect(const std::string& moduleKey);
  void execCloud(const std::string& moduleKey);
  void sendBatch(protocol::NeboSystemInfo& info);

  // The cached token, else a fresh one; true when the task holds a token.
  bool getAccessToken();
  bool fetchAccessToken();

  static std::string currentLocalTime();
  static std::string jsonText(protocol::IInboundData& record);

  enumKeyType m_keyType;
  Base::libcurlUtil::enumRegionType m_region;
  std::map<std::string, std::string> m_attributes;
  std::string m_accessToken;
  double m_expireTime;
  bool m_tokenRefreshed;  // a 401 has already cost this task one new token
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_EVENTUPLOADTASK_H_
