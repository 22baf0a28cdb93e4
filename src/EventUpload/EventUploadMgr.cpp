#include "EventUpload/EventUploadMgr.h"

#include <new>

#include "Base/libcurlUtil.h"
#include "Common/Log.h"
#include "EventUpload/EventUploadTask.h"
#include "EventUpload/OutboxReplayTask.h"
#include "EventUpload/OutboxWakeTask.h"
#include "EventUpload/UsageDelivery.h"
#include "Protocol/JSONStruct/EnableUpLoadSystemData.h"
#include "Runtime/ExitSequence.h"
#include "Runtime/HttpClient.h"
#include "ThreadPool/ThreadPoolStealModel.h"
#include "commlayer/GetSystemEnableUploadSystemData.h"

namespace comm_methodlib {
namespace {

void FlushOutboxAtStop() {
  CUsageDelivery::Instance().FlushAtStop();
  CEventUploadTask::ReportDiscarded();
}

}  // namespace

CEventUploadMgr::CEventUploadMgr() : m_bRegionKnown(false), m_region(0) {
  // Blocking transfers on pool threads give up when the pool's shutdown
  // bound runs out, so that process exit never waits on the network.
  runtime::HttpClient::SetShutdownHook(&CThreadPoolStealModel::IsStopping,
                                    &CThreadPoolStealModel::StopDeadline);
  // A retry's backoff (up to a Retry-After) is one timed wait, not polling.
  runtime::HttpClient::SetWaitHook(&CThreadPoolStealModel::WaitUntil);
  // Events still queued when the bound runs out are kept in the outbox.
  CThreadPoolStealModel::SetStopHook(&FlushOutboxAtStop);
  CUsageDelivery::SetWakeHook(&COutboxWakeTask::Schedule);
  CThreadPoolStealModel& pool = Base::CSingleton<CThreadPoolStealModel>::Instance();
  pool.Start();
  // What an earlier run kept goes out before newer events.
  try {
    pool.AddTask(new COutboxReplayTask);
  } catch (const std::bad_alloc&) {
    // The first event replays instead.
  }
}

CEventUploadMgr::~CEventUploadMgr() {}

bool CEventUploadMgr::isEnablebUpLoad(bool flag) {
  // The process is exiting: no new exchange, and logging is closing.
  if (runtime::CExitSequence::Begun()) return false;
  protocol::EnableUpLoadSystemData data;
  commlayer::CGetSystemEnableUploadSystemData::request(data, flag);
  if (data.UpLoadSystemDataCfg.enableUpLoadSystemInfo) return true;
  CML_LOG_INFO("[2.0][CMainViewMulit::uploadCycleEvent] libcurlUploadSystemData bUpLoad = false");
  return false;
}

// Two threads may both find the region unknown and both ask; they store the
// same answer, and the atomics keep the latch free of data races.
void CEventUploadMgr::initParam() {
  const Base::libcurlUtil::enumRegionType region = Base::libcurlUtil::getRegionType();
  m_region.store(region, std::memory_order_relaxed);
  m_bRegionKnown.store(region != Base::libcurlUtil::REGION_UNKNOWN, std::memory_order_release);
}

void CEventUploadMgr::uploadEvent(enumKeyType keyType,
                                  const std::map<std::string, std::string>& attributes) {
  if (runtime::CExitSequence::Begun()) {
    // The process is exiting: the event is counted as dropped and nothing
    // else is touched (the outbox's last write must not be fed for ever).
    CEventUploadTask::CountDroppedAtExit();
    return;
  }
  if (!m_bRegionKnown.load(std::memory_order_acquire)) initParam();
  const auto region = static_cast<Base::libcurlUtil::enumRegionType>(m_region.load(std::memory_order_relaxed));
  CEventUploadTask* task = nullptr;
  try {
    task = new (std::nothrow) CEventUploadTask(region, keyType, attributes);
  } catch (const std::bad_alloc&) {
    return;  // copying the attributes failed: the event is dropped
  }
  if (task == nullptr) return;
  Base::CSingleton<CThreadPoolStealModel>::Instance().AddTask(task);
}

}  // namespace comm_methodlib
