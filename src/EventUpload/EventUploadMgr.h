#ifndef EVENTUPLOAD_EVENTUPLOADMGR_H_
#define EVENTUPLOAD_EVENTUPLOADMGR_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "Base/Singleton.h"
#include "Common/Export.h"

namespace comm_methodlib {

// Which part of the client a usage event concerns.
enum enumKeyType : int32_t {
  KEY_PANEL_CONTROL = 1,
  KEY_MAIN_VIEW = 2,
  KEY_DATA_RETRIEVAL = 3,
  KEY_ACCESS_CONTROL = 4,
  KEY_ATTENDANCE = 5,
  KEY_ACC_MONITORING = 6,
  KEY_PERSON_MANAGE = 7,
  KEY_EVENT_CENTER = 8,
  KEY_INTELLIGENT = 9,
  KEY_SYSTEM_MANAGE = 10,
  KEY_CLIENT_BASIC_INFORMATION = 11,
  KEY_COMPUTER_CONFIGURATION = 12,
  KEY_CLIENT_STARTUP_EFFICIENCY = 13,
  KEY_STABILITY_INFORMATION = 14,
  KEY_THE_CLIENT_HAS_SCENARIOS = 15,
  KEY_USER_LOGIN = 16,
  KEY_OPERATION_FAILURE_MESSAGE = 17,
  KEY_EQUIPMENT_MANAGEMENT = 18,
  KEY_USER_TYPE = 19,
  KEY_CLIENT_LOGIN = 20,
  KEY_ONLINE_UPGRADE = 21,
  KEY_DEVICE_UPGRADE = 22,
};

// The usage-statistics service and the crash-dump questions. Reached only
// through Base::CSingleton<CEventUploadMgr>::Instance(); creating it starts
// the library's thread pool.
class COMMONMETHODLIB_API CEventUploadMgr : public Base::CSingleton<CEventUploadMgr> {
 public:
  ~CEventUploadMgr();

  // Asks the platform server whether usage upload is enabled. Blocks the
  // caller for one exchange. The flag is passed to the communication layer.
  bool isEnablebUpLoad(bool flag);

  // Posts one usage event; returns as soon as it is queued.
  void uploadEvent(enumKeyType keyType, const std::map<std::string, std::string>& attributes);

  // True when the "Value" of section "Model" in the policy file contains
  // `model`.
  bool isCrashDumpUpLoad(const std::string& policyFile, const std::string& model);

  // True when `dumpDir` holds a file whose name ends in ".dmp" (any case).
  bool isCreateCrashDump(const std::string& dumpDir);

 private:
  friend class Base::CSingleton<CEventUploadMgr>;
  CEventUploadMgr();

  void initParam();

  std::atomic<bool> m_bRegionKnown;
  std::atomic<int32_t> m_region;
};

}  // namespace comm_methodlib

extern template class Base::CSingleton<comm_methodlib::CEventUploadMgr>;

#endif  // EVENTUPLOAD_EVENTUPLOADMGR_H_
