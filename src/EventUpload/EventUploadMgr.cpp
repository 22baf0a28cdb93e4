#include "EventUpload/EventUploadMgr.h"

#include <algorithm>
#include <memory>
#include <new>
#include <thread>

#include "Base/libcurlUtil.h"
#include "EventUpload/Delivery/OutboxReplayTask.h"
#include "EventUpload/Delivery/OutboxWakeTask.h"
#include "EventUpload/Delivery/UsageConsent.h"
#include "EventUpload/Delivery/UsageDelivery.h"
#include "EventUpload/Delivery/UsageFlushTask.h"
#include "EventUpload/EventUploadTask.h"
#include "Protocol/JSONStruct/EnableUpLoadSystemData.h"
#include "Runtime/ExitSequence.h"
#include "Runtime/HttpClient.h"
#include "Runtime/Log.h"
#include "Runtime/ProcessFork.h"
#include "ThreadPool/ThreadPoolStealModel.h"
#include "commlayer/GetSystemEnableUploadSystemData.h"

namespace comm_methodlib {
namespace {

void FlushOutboxAtStop() {
  CUsageDelivery::Instance().FlushAtStop();
  CEventUploadTask::ReportDiscarded();
}

// How often a flush asks again while something is left kept.
const std::chrono::milliseconds kFlushPoll(50);
// The longest wait a flush makes: a century, beyond any caller's "for
// ever" and still far from the clocks' range.
const std::chrono::hours kFlushLongest(24 * 365 * 100);

// `timeout` from now, without overflowing the clock (milliseconds::max()
// would).
std::chrono::steady_clock::time_point FlushDeadline(std::chrono::milliseconds timeout) {
  const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  if (timeout <= std::chrono::milliseconds(0)) return now;
  if (timeout >= kFlushLongest) return now + kFlushLongest;
  return now + timeout;
}

// One line per process, however many events consent drops: the fork
// generation tells a child, which logs its own.
void LogConsentDropOnce() {
  static std::atomic<uint64_t> loggedIn{UINT64_MAX};
  const uint64_t generation = runtime::CProcessFork::Generation();
  if (loggedIn.exchange(generation, std::memory_order_relaxed) == generation) return;
  CML_LOG_INFO(
      "[2.0][CEventUploadMgr::uploadEvent] usage upload consent revoked: events are dropped, not sent or kept");
}

}  // namespace

CEventUploadMgr::CEventUploadMgr() : m_bRegionKnown(false), m_region(0) {
  // Blocking transfers on pool threads give up when the pool's shutdown
  // bound runs out, so that process exit never waits on the network.
  runtime::HttpClient::SetShutdownHook(&CThreadPoolStealModel::IsStopping, &CThreadPoolStealModel::StopDeadline);
  // A retry's backoff (up to a Retry-After) is one timed wait, not polling.
  runtime::HttpClient::SetWaitHook(&CThreadPoolStealModel::WaitUntil);
  // Events still queued when the bound runs out are kept in the outbox.
  CThreadPoolStealModel::SetStopHook(&FlushOutboxAtStop);
  CUsageDelivery::SetWakeHook(&COutboxWakeTask::Schedule);
  CThreadPoolStealModel& pool = Base::CSingleton<CThreadPoolStealModel>::Instance();
  pool.Start();
  // What an earlier run kept goes out before newer events. Without an
  // outbox file the upload thread waits for the first event (which looks
  // at the file again: init may have published it since).
  if (!CUsageOutbox::FileExists()) return;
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

void CEventUploadMgr::uploadEvent(enumKeyType keyType, const std::map<std::string, std::string>& attributes) {
  CDeliveryCounters& counters = CUsageDelivery::Instance().Counters();
  const uint64_t seq = counters.Accept();
  if (runtime::CExitSequence::Begun()) {
    // The process is exiting: the event is counted as dropped and nothing
    // else is touched (the outbox's last write must not be fed for ever).
    CEventUploadTask::CountDroppedAtExit();
    counters.Record(seq, EventOutcome::kDropQueueFull);
    return;
  }
  // The gate's cached answer: the caller's thread never reads the consent
  // file, nor purges or wakes the pool when it changed.
  if (CUsageDelivery::Instance().Gate().Revoked()) {
    counters.Record(seq, EventOutcome::kDropConsent);
    LogConsentDropOnce();
    return;
  }
  if (!m_bRegionKnown.load(std::memory_order_acquire)) initParam();
  const auto region = static_cast<Base::libcurlUtil::enumRegionType>(m_region.load(std::memory_order_relaxed));
  CEventUploadTask* task = nullptr;
  try {
    task = new CEventUploadTask(region, keyType, attributes);
  } catch (const std::bad_alloc&) {
    task = nullptr;  // no memory for the event or its attributes: it is dropped
  }
  if (task == nullptr) {
    counters.Record(seq, EventOutcome::kDropUnsent);
    return;
  }
  task->SetSequence(seq);
  Base::CSingleton<CThreadPoolStealModel>::Instance().AddTask(task);
}

// A choice that could not be written is logged and holds in this process.
void CEventUploadMgr::setConsent(Consent consent) { (void)CUsageConsent::Instance().Set(consent); }

Consent CEventUploadMgr::consent() { return CUsageConsent::Instance().Reload(); }

// A marker goes through the upload thread after the events posted before
// the call; while something they left is still kept, another follows a
// little later, until the deadline.
bool CEventUploadMgr::flush(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = FlushDeadline(timeout);
  CUsageDelivery& delivery = CUsageDelivery::Instance();
  const uint64_t posted = delivery.Counters().accepted();
  const uint64_t losses = delivery.Counters().losses();
  // Any drop or loss while it waits (a later event's included) makes the
  // answer false: the caller cannot tell which events it hit.
  const auto lostNothing = [&]() {
    return !delivery.Counters().DroppedBefore(posted) && delivery.Counters().losses() == losses;
  };
  CThreadPoolStealModel& pool = Base::CSingleton<CThreadPoolStealModel>::Instance();
  while (!runtime::CExitSequence::Begun() && !delivery.Counters().DroppedBefore(posted)) {
    std::shared_ptr<CUsageFlushTask::Answer> answer = std::make_shared<CUsageFlushTask::Answer>();
    pool.AddTask(new CUsageFlushTask(answer));
    const CUsageFlushTask::Answer::State state = answer->WaitUntil(deadline);
    if (state == CUsageFlushTask::Answer::kSettled) return lostNothing();
    const Clock::time_point now = Clock::now();
    if (state == CUsageFlushTask::Answer::kPending || now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(kFlushPoll, deadline - now));
  }
  return false;
}

void CEventUploadMgr::pauseUpload() { CUsageDelivery::Instance().SetPaused(true); }

void CEventUploadMgr::resumeUpload() { CUsageDelivery::Instance().SetPaused(false); }

DeliveryStats CEventUploadMgr::deliveryStats() { return CUsageDelivery::Instance().Stats(); }

}  // namespace comm_methodlib
