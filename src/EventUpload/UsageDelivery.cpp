#include "EventUpload/UsageDelivery.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "Base/ProcessFork.h"
#include "Base/Settings.h"
#include "Common/ComponentDirectory.h"
#include "Common/Log.h"
#include "EventUpload/OutboxStore.h"
#include "ThreadPool/ThreadPoolStealModel.h"

namespace comm_methodlib {
namespace {

const char kSpoolSetting[] = "KORVEX_USAGE_SPOOL";
const char kMaxEventsSetting[] = "KORVEX_USAGE_SPOOL_MAX_EVENTS";
// Rows claimed per transaction. A batch still unsent when half its lease
// has gone is released, so that a slow collector never lets a lease run
// out while this process still means to send the row.
const size_t kClaimBatch = 64;
const int64_t kLogIntervalMs = 1000;
// The exit's last write waits at most this long for another process.
const int kStopBusyTimeoutMs = 150;
// No send starts this close to the exit's deadline.
const std::chrono::milliseconds kLastSendMargin(50);

struct ProcessInstance {
  CUsageDelivery* delivery;
  uint64_t generation;        // the fork generation it was made in
  ProcessInstance* previous;  // a forked parent's, kept reachable and never used
};
std::atomic<ProcessInstance*> g_instance{nullptr};
std::atomic<CUsageDelivery::WakeFn> g_wake{nullptr};

using Clock = std::chrono::steady_clock;

}  // namespace

// The generation, not the pid, tells a fork child: it is read without a
// system call, and this runs for every event.
CUsageDelivery& CUsageDelivery::Instance() {
  const uint64_t generation = Base::CProcessFork::Generation();
  ProcessInstance* current = g_instance.load(std::memory_order_acquire);
  while (current == nullptr || current->generation != generation) {
    ProcessInstance* fresh = new ProcessInstance{new CUsageDelivery, generation, current};
    if (g_instance.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) return *fresh->delivery;
    delete fresh->delivery;
    delete fresh;
  }
  return *current->delivery;
}

CUsageDelivery::CUsageDelivery() : m_limits(Limits()) {}

CUsageDelivery::~CUsageDelivery() {}

std::string CUsageDelivery::OutboxPath() {
  return OutboxFilePath(Base::Settings::Get(kSpoolSetting), CComponentDirectory::Get());
}

OutboxLimits CUsageDelivery::Limits() {
  OutboxLimits limits;
  const std::string text = Base::Settings::GetOrDefault(kMaxEventsSetting);
  if (!text.empty()) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno == 0 && *end == '\0' && value > 0) {
      limits.maxRows = value;
    } else {
      CML_LOG_ERROR("[2.0][CUsageDelivery] invalid %s \"%s\", using %lld", kMaxEventsSetting, text.c_str(),
                    static_cast<long long>(limits.maxRows));
    }
  }
  return limits;
}

void CUsageDelivery::SetWakeHook(WakeFn wake) { g_wake.store(wake, std::memory_order_release); }

void CUsageDelivery::ResetForTest() {
  std::lock_guard<std::mutex> lock(m_storeMutex);
  m_store.reset();
  m_checked = false;
  m_mayHaveRows = false;
  m_enabled = -1;
  m_path.clear();
  m_limits = Limits();
  m_policy = CDeliveryPolicy();
  m_wakeArmed = false;
  std::lock_guard<std::mutex> keptLock(m_keptMutex);
  m_kept.clear();
  m_keptBytes = 0;
}

// The setting is fixed, but the component directory may be published after
// the first event: until there is a path, it is looked for again, at the
// cost of one lookup and no copy while nothing is published.
bool CUsageDelivery::Enabled() {
  if (m_enabled == 1) return true;
  if (m_enabled == 0) return false;
  const std::string& setting = Base::Settings::Ref(kSpoolSetting);
  if (setting == "off") {
    m_enabled = 0;
    return false;
  }
  if (setting.empty() && !CComponentDirectory::Published()) return false;
  m_path = OutboxPath();
  if (m_path.empty()) return false;
  m_enabled = 1;
  return true;
}

// Under m_storeMutex. With `create` false a missing file is not made: an
// outbox that was never needed stays absent.
COutboxStore* CUsageDelivery::Store(bool create) {
  if (m_store && m_store->IsOpen()) return m_store.get();
  if (!m_store) m_store.reset(new COutboxStore(m_path, m_limits));
  return m_store->Open(create) ? m_store.get() : nullptr;
}

// A send started just before the deadline would be cut off at once, after
// the collector may already have read the body: it would arrive twice.
bool CUsageDelivery::PastStopDeadline() const {
  return CThreadPoolStealModel::IsStopping() &&
         Clock::now() + kLastSendMargin >= CThreadPoolStealModel::StopDeadline();
}

void CUsageDelivery::WakeAt(Clock::time_point when) {
  const WakeFn wake = g_wake.load(std::memory_order_acquire);
  // A stopping process replays nothing more: the next one will.
  if (wake == nullptr || m_wakeArmed || CThreadPoolStealModel::IsStopping()) return;
  m_wakeArmed = true;
  wake(when);
}

Base::HttpResponse CUsageDelivery::Send(const SendFn& send, OutboxTarget target, const std::string& body) {
  return send(target, body, m_policy.Probing() ? 0 : Base::HttpRequest::kDefaultMaxRetries);
}

CUsageDelivery::Result CUsageDelivery::Deliver(OutboxTarget target, const std::string& body,
                                               const SendFn& send) {
  if (!Enabled()) {
    const bool ok = send(target, body, Base::HttpRequest::kDefaultMaxRetries).ok();
    return ok ? Result::kDelivered : Result::kDropped;
  }
  FlushKept();
  if (!m_checked) {
    std::lock_guard<std::mutex> lock(m_storeMutex);
    m_checked = true;
    OutboxStats stats;
    COutboxStore* store = Store(false);
    m_mayHaveRows = store != nullptr && store->GetStats(&stats) && stats.rows > 0;
  }
  if (PastStopDeadline()) return Keep(target, body) ? Result::kKept : Result::kDropped;
  if (!m_policy.MayContact(Clock::now())) {
    if (!Spool(target, body)) return Result::kDropped;
    WakeAt(m_policy.PauseEnd());
    return Result::kKept;
  }
  if (m_mayHaveRows) {
    if (!Spool(target, body)) return Result::kDropped;
    Replay(send);
    return Result::kKept;
  }
  const Base::HttpResponse response = Send(send, target, body);
  const DeliveryOutcome outcome = CDeliveryPolicy::Classify(response, CThreadPoolStealModel::IsStopping());
  const bool recovered = m_policy.OnOutcome(outcome, response.retryAfterMs, Clock::now());
  if (outcome == DeliveryOutcome::kPermanent) return Result::kDropped;
  if (outcome == DeliveryOutcome::kDelivered) {
    if (recovered) Replay(send);
    return Result::kDelivered;
  }
  if (!Spool(target, body)) return Result::kDropped;
  if (!m_policy.MayContact(Clock::now())) WakeAt(m_policy.PauseEnd());
  return Result::kKept;
}

// While stopping, kept bodies wait in memory, so that FlushAtStop writes
// them all in one transaction.
bool CUsageDelivery::Spool(OutboxTarget target, const std::string& body) {
  if (CThreadPoolStealModel::IsStopping()) return Keep(target, body);
  OutboxRow row;
  row.target = target;
  row.body = body;
  row.queuedAtMs = COutboxStore::NowMs();
  std::lock_guard<std::mutex> lock(m_storeMutex);
  COutboxStore* store = Store(true);
  if (store == nullptr || !store->Append({row})) {
    CML_LOG_ERROR("[2.0][CUsageDelivery] usage event dropped: the outbox cannot be written");
    return false;
  }
  m_mayHaveRows = true;
  return true;
}

void CUsageDelivery::Replay(const SendFn& send) {
  if (!Enabled()) return;
  m_wakeArmed = false;
  FlushKept();
  if (!m_checked) {
    std::lock_guard<std::mutex> lock(m_storeMutex);
    m_checked = true;
    m_mayHaveRows = Store(false) != nullptr;
  }
  int delivered = 0;
  while (m_mayHaveRows && !PastStopDeadline()) {
    if (!m_policy.MayContact(Clock::now())) {
      WakeAt(m_policy.PauseEnd());
      break;
    }
    std::vector<OutboxRow> rows;
    {
      std::lock_guard<std::mutex> lock(m_storeMutex);
      COutboxStore* store = Store(false);
      if (store != nullptr) rows = store->Claim(kClaimBatch);
    }
    if (rows.empty()) {
      m_mayHaveRows = false;  // what is left, if anything, another process holds
      break;
    }
    std::vector<int64_t> done, failed, released;
    const Clock::time_point leaseHalf = Clock::now() + std::chrono::milliseconds(m_limits.leaseMs / 2);
    for (const OutboxRow& row : rows) {
      if (PastStopDeadline() || !m_policy.MayContact(Clock::now()) || Clock::now() >= leaseHalf) {
        released.push_back(row.id);
        continue;
      }
      const Base::HttpResponse response = Send(send, row.target, row.body);
      const DeliveryOutcome outcome =
          CDeliveryPolicy::Classify(response, CThreadPoolStealModel::IsStopping());
      m_policy.OnOutcome(outcome, response.retryAfterMs, Clock::now());
      if (outcome == DeliveryOutcome::kTransient) {
        failed.push_back(row.id);
        continue;
      }
      done.push_back(row.id);
      if (outcome == DeliveryOutcome::kDelivered) {
        ++delivered;
      } else {
        CML_LOG_ERROR("[2.0][CUsageDelivery] a kept usage event was refused (HTTP %ld) and is dropped",
                      response.status);
      }
    }
    std::lock_guard<std::mutex> lock(m_storeMutex);
    if (m_store) m_store->Settle(done, failed, released);
  }
  if (delivered > 0) CML_LOG_INFO("[2.0][CUsageDelivery] %d kept usage events delivered", delivered);
}

bool CUsageDelivery::Keep(OutboxTarget target, std::string body) {
  if (OutboxPath().empty()) return false;
  OutboxRow row;
  row.target = target;
  row.body = std::move(body);
  row.queuedAtMs = COutboxStore::NowMs();
  std::lock_guard<std::mutex> lock(m_keptMutex);
  m_keptBytes += static_cast<int64_t>(row.body.size());
  m_kept.push_back(std::move(row));
  uint64_t dropped = 0;
  while (!m_kept.empty() && (static_cast<int64_t>(m_kept.size()) > m_limits.maxRows ||
                             m_keptBytes > m_limits.maxBytes)) {
    m_keptBytes -= static_cast<int64_t>(m_kept.front().body.size());
    m_kept.pop_front();
    ++dropped;
  }
  if (dropped != 0) {
    m_keptDropped += dropped;
    const int64_t now = COutboxStore::NowMs();
    if (m_lastKeptDropLogMs == 0 || now - m_lastKeptDropLogMs >= kLogIntervalMs) {
      m_lastKeptDropLogMs = now;
      CML_LOG_ERROR("[2.0][CUsageDelivery::Keep] usage outbox full: %llu oldest events dropped",
                    static_cast<unsigned long long>(m_keptDropped));
    }
  }
  return true;
}

// Upload thread: what Keep queued goes to the file before newer bodies.
// Runs for every event: nothing is made (a deque allocates) unless there
// is something to flush.
void CUsageDelivery::FlushKept() {
  std::unique_lock<std::mutex> keptLock(m_keptMutex);
  if (m_kept.empty()) return;
  std::deque<OutboxRow> kept;
  kept.swap(m_kept);
  const int64_t keptBytes = m_keptBytes;
  m_keptBytes = 0;
  keptLock.unlock();
  if (CThreadPoolStealModel::IsStopping()) {
    std::lock_guard<std::mutex> lock(m_keptMutex);
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) m_kept.push_front(std::move(*it));
    m_keptBytes += keptBytes;  // the bound counts them again
    return;
  }
  std::lock_guard<std::mutex> lock(m_storeMutex);
  COutboxStore* store = Store(true);
  if (store == nullptr || !store->Append(std::vector<OutboxRow>(kept.begin(), kept.end()))) {
    CML_LOG_ERROR("[2.0][CUsageDelivery] %zu usage events dropped: the outbox cannot be written", kept.size());
    return;
  }
  m_mayHaveRows = true;
}

void CUsageDelivery::FlushAtStop() {
  std::deque<OutboxRow> kept;
  {
    std::lock_guard<std::mutex> lock(m_keptMutex);
    kept.swap(m_kept);
    m_keptBytes = 0;
  }
  // A thread left running at the bound may hold the store: then its rows
  // stay in the file as they are, and the kept ones are lost.
  std::unique_lock<std::mutex> lock(m_storeMutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    if (!kept.empty()) {
      CML_LOG_ERROR("[2.0][CUsageDelivery::FlushAtStop] %zu usage events dropped at exit: the outbox is busy",
                    kept.size());
    }
    return;
  }
  if (kept.empty() && !m_store) return;
  if (m_path.empty()) m_path = OutboxPath();
  if (m_path.empty()) return;
  COutboxStore* store = Store(!kept.empty());
  if (store == nullptr) return;
  store->SetBusyTimeout(kStopBusyTimeoutMs);
  if (!kept.empty() && !store->Append(std::vector<OutboxRow>(kept.begin(), kept.end()))) {
    CML_LOG_ERROR("[2.0][CUsageDelivery::FlushAtStop] %zu usage events dropped at exit: the outbox cannot be written",
                  kept.size());
  }
  store->ReleaseLeases();
}

}  // namespace comm_methodlib
