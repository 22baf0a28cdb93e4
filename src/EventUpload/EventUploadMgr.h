#ifndef EVENTUPLOAD_EVENTUPLOADMGR_H_
#define EVENTUPLOAD_EVENTUPLOADMGR_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "Base/Singleton.h"
#include "Common/Export.h"

namespace comm_methodlib {

// Every usage-event key type, once: X(enumerator without "KEY_", value,
// module key). The module key is the text sent to the services, spelled as
// they expect ("lntelligent" and "client_Login" included). Values run from 1
// without gaps.
#define COMMONMETHODLIB_KEY_TYPES(X) \
  X(PANEL_CONTROL, 1, "panel_control") \
  X(MAIN_VIEW, 2, "main_view") \
  X(DATA_RETRIEVAL, 3, "data_retrieval") \
  X(ACCESS_CONTROL, 4, "access_control") \
  X(ATTENDANCE, 5, "attendance") \
  X(ACC_MONITORING, 6, "acc_monitoring") \
  X(PERSON_MANAGE, 7, "person_manage") \
  X(EVENT_CENTER, 8, "event_center") \
  X(INTELLIGENT, 9, "lntelligent") \
  X(SYSTEM_MANAGE, 10, "system_manage") \
  X(CLIENT_BASIC_INFORMATION, 11, "client_basic_information") \
  X(COMPUTER_CONFIGURATION, 12, "computer_configuration") \
  X(CLIENT_STARTUP_EFFICIENCY, 13, "client_startup_efficiency") \
  X(STABILITY_INFORMATION, 14, "stability_information") \
  X(THE_CLIENT_HAS_SCENARIOS, 15, "the_client_has_scenarios") \
  X(USER_LOGIN, 16, "user_login") \
  X(OPERATION_FAILURE_MESSAGE, 17, "operation_failure_message") \
  X(EQUIPMENT_MANAGEMENT, 18, "equipment_management") \
  X(USER_TYPE, 19, "user_type") \
  X(CLIENT_LOGIN, 20, "client_Login") \
  X(ONLINE_UPGRADE, 21, "online_upgrade") \
  X(DEVICE_UPGRADE, 22, "device_upgrade")

// Which part of the client a usage event concerns: KEY_PANEL_CONTROL = 1
// through KEY_DEVICE_UPGRADE = 22, as listed above.
enum enumKeyType : int32_t {
#define COMMONMETHODLIB_KEY_ENUMERATOR(name, value, moduleKey) KEY_##name = value,
  COMMONMETHODLIB_KEY_TYPES(COMMONMETHODLIB_KEY_ENUMERATOR)
#undef COMMONMETHODLIB_KEY_ENUMERATOR
};

// The usage-statistics service and the crash-dump questions. Reached only
// through Base::CSingleton<CEventUploadMgr>::Instance(); creating it starts
// the library's thread pool.
//
// Failures are results (false) and log lines. Only allocation failures
// (std::bad_alloc) and thread-creation failures may leave a call: the first
// Instance() throws boost::thread_resource_error when the pool cannot start
// its threads.
class COMMONMETHODLIB_API CEventUploadMgr : public Base::CSingleton<CEventUploadMgr> {
 public:
  ~CEventUploadMgr();

  // Asks the platform server whether usage upload is enabled. Blocks the
  // caller for one exchange. The flag is passed to the communication layer.
  // False, at once, once the process has begun to exit.
  bool isEnablebUpLoad(bool flag);

  // Posts one usage event; returns as soon as it is queued. Never throws
  // but for allocation failure; an event the queue refuses (full, or the
  // process exiting) is dropped and counted.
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

// Made under the library's first-use lock, which a fork() waits for: a
// child never finds the creation (which also starts the pool) half done.
template <>
comm_methodlib::CEventUploadMgr& Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance();

extern template class Base::CSingleton<comm_methodlib::CEventUploadMgr>;

#endif  // EVENTUPLOAD_EVENTUPLOADMGR_H_
