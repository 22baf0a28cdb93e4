#ifndef EVENTUPLOAD_EVENTUPLOADMGR_H_
#define EVENTUPLOAD_EVENTUPLOADMGR_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "Base/Singleton.h"
#include "Common/Export.h"
#include "EventUpload/UsageTypes.h"

namespace comm_methodlib {

// The usage-statistics service and the crash-dump questions. Reached only
// through Base::CSingleton<CEventUploadMgr>::Instance(); creating it starts
// the library's thread pool (its five threads). The upload thread starts
// with the first event, or at once when an outbox file is there to replay.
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
  // process stopping) is kept in the outbox when there is one, otherwise
  // dropped and counted; an event posted once the process has begun to
  // exit, and every event while consent is revoked, is dropped and counted
  // before it is queued.
  void uploadEvent(enumKeyType keyType, const std::map<std::string, std::string>& attributes);

  // Records the user's choice in a small file under the data root (the
  // directory CUserDataPath::init settled on; before init, the directory
  // of KORVEX_USAGE_SPOOL's file), written atomically with mode 0600, so
  // that every component and process sharing the data root honours it;
  // another process sees a change within about a second. Without either
  // directory the choice is held in this process and written once there
  // is one. Unknown removes the file.
  //  - Unknown: as without a choice, unless KORVEX_REQUIRE_CONSENT=1: then
  //    events are kept in the outbox (within its bounds) and none is sent.
  //  - Given: kept events go out, oldest first, through the usual pacing.
  //  - Revoked: once this process has seen it, uploadEvent drops each
  //    event before it is queued (counted in deliveryStats, one log line
  //    per process; events queued before are dropped as they run) and the
  //    outbox is emptied at once; a process that is sending from it stops
  //    within about a second.
  void setConsent(Consent consent);
  // The choice as recorded now (the file is read).
  Consent consent();

  // Waits until every event posted before the call has been delivered or
  // refused for good: true then. False when `timeout` passes first (what
  // is left stays kept), at once when an earlier event was dropped or the
  // process has begun to exit, and when any event is dropped or any kept
  // row evicted or expired while it waits; while uploads are paused or
  // held for consent nothing is sent, so it is false when `timeout` has
  // passed. Never waits past `timeout`, an outage's pause included; a
  // timeout beyond a century (milliseconds::max()) waits a century.
  bool flush(std::chrono::milliseconds timeout);

  // While paused, nothing is sent in this process: events are kept in the
  // outbox (without one they are dropped and counted). resumeUpload sends
  // what is kept, oldest first. In memory, per process; not paused at
  // start.
  void pauseUpload();
  void resumeUpload();

  // This process's counters (see DeliveryStats) and the outbox's current
  // size. Any thread; reads the outbox's totals when there is one.
  DeliveryStats deliveryStats();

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
COMMONMETHODLIB_API comm_methodlib::CEventUploadMgr& Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance();

extern template class Base::CSingleton<comm_methodlib::CEventUploadMgr>;

#endif  // EVENTUPLOAD_EVENTUPLOADMGR_H_
