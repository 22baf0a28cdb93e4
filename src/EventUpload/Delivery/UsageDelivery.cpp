#include "EventUpload/Delivery/UsageDelivery.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "Runtime/HttpClient.h"
#include "Runtime/ProcessFork.h"
#include "Runtime/Settings.h"
#include "Common/ComponentDirectory.h"
#include "Runtime/Log.h"
#include "EventUpload/Outbox/OutboxStore.h"
#include "Runtime/ThreadBuffer.h"
#include "EventUpload/UploadOutcome.h"
#include "EventUpload/Delivery/UsageConsent.h"
#include "ThreadPool/ThreadPoolStealModel.h"

namespace comm_methodlib {
namespace {

const char kSpoolSetting[] = "KORVEX_USAGE_SPOOL";
const char kMaxEventsSetting[] = "KORVEX_USAGE_SPOOL_MAX_EVENTS";
const char kKeptLine[] = "[2.0][CEventUploadMgr::uploadEvent] usage event kept in the outbox for a later attempt";
// Rows claimed per transaction. A batch still unsent when half its lease
// has gone is released, so that a slow collector never lets a lease run
// out while this process still means to send the row.
const size_t kClaimBatch = 64;
// The exit's last write waits at most this long for another process.
const int kStopBusyTimeoutMs = 150;
// Rows staged in memory before any is refused: at least the default row
// bound, so that a small one (trimmed in the file, oldest first) keeps the
// newest events.
const int64_t kStageMinRows = OutboxLimits().maxRows;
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

// The shard of the calling thread: threads are dealt out in turn, so that
// a few callers rarely share one.
size_t ThreadShard(size_t shards) {
  static std::atomic<size_t> next{0};
  thread_local const size_t mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine % shards;
}

// The outcome line shows the body with each character of the data source
// id's value replaced by a star. The body is this library's own printing,
// so the member is found by its printed name.
std::string MaskedForLog(const std::string& body) {
  static const char kMember[] = "\"dataSourceId\":\t\"";
  std::string text = body;
  const size_t at = text.find(kMember);
  if (at == std::string::npos) return text;
  for (size_t i = at + sizeof(kMember) - 1; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) text[i++] = '*';
    text[i] = '*';
  }
  return text;
}

// The record is put together by appending: the body is most of it, and a
// printf-style format would scan it, and a large one twice. Reused from
// record to record on the calling thread.
void LogOutcome(const std::string& body, const std::string* logged, bool ok) {
  if (!InfoLogWritten()) return;
  thread_local std::string line;
  line.assign(kUploadOutcomeHead);
  if (logged != nullptr) {
    line.append(logged->c_str());  // up to a NUL, as "%s" would
  } else {
    line.append(MaskedForLog(body).c_str());
  }
  line.append(kUploadOutcomeResult);
  line.push_back(ok ? '1' : '0');
  BASE_LOG(Info, line);
  KeepBufferSmall(line);
}

// Any thread that sees consent change: revoked empties the outbox at once;
// otherwise what is kept may go out now.
void OnConsentChange(Consent /*from*/, Consent to) {
  CUsageDelivery& delivery = CUsageDelivery::Instance();
  if (to == Consent::Revoked) {
    delivery.Purge();
    return;
  }
  const CUsageDelivery::WakeFn wake = g_wake.load(std::memory_order_acquire);
  if (wake != nullptr && !CThreadPoolStealModel::IsStopping()) wake(Clock::now());
}

const bool g_consentHooked = (CUsageConsent::SetChangeHook(&OnConsentChange), true);

}  // namespace

// The generation, not the pid, tells a fork child: it is read without a
// system call, and this runs for every event.
CUsageDelivery& CUsageDelivery::Instance() {
  const uint64_t generation = runtime::CProcessFork::Generation();
  ProcessInstance* current = g_instance.load(std::memory_order_acquire);
  while (current == nullptr || current->generation != generation) {
    ProcessInstance* fresh = new ProcessInstance{new CUsageDelivery, generation, current};
    if (g_instance.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) return *fresh->delivery;
    delete fresh->delivery;
    delete fresh;
  }
  return *current->delivery;
}

CUsageDelivery::CUsageDelivery() : m_limits(Limits()) { (void)g_consentHooked; }

CUsageDelivery::~CUsageDelivery() {}

std::string CUsageDelivery::OutboxPath() {
  return OutboxFilePath(runtime::Settings::Get(kSpoolSetting), CComponentDirectory::Get());
}

OutboxLimits CUsageDelivery::Limits() {
  OutboxLimits limits;
  const std::string text = runtime::Settings::GetOrDefault(kMaxEventsSetting);
  if (!text.empty()) {
    long long value = 0;
    if (runtime::Settings::ParseNumber(text, 1, LLONG_MAX, &value)) {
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
  TakeStaged();
  runtime::MutexLock lock(&m_storeMutex);
  m_store.reset();
  m_checked = false;
  m_mayHaveRows = false;
  m_wakeArmed = false;
  m_lastWrittenId = 0;
  m_storeAgedSeen = 0;
  m_storeEvictedSeen = 0;
  m_userPaused.store(false);
  m_counters.Reset();
  m_policy = CDeliveryPolicy();
  runtime::MutexLock pathLock(&m_pathMutex);
  m_enabled.store(-1);
  m_path.clear();
  m_limits = Limits();
}

// The setting is fixed, but the component directory may be published after
// the first event: until there is a path, it is looked for again, at the
// cost of one lookup and no copy while nothing is published. Any thread.
bool CUsageDelivery::Enabled() {
  const int enabled = m_enabled.load(std::memory_order_acquire);
  if (enabled >= 0) return enabled == 1;
  const std::string& setting = runtime::Settings::Ref(kSpoolSetting);
  if (setting == "off") {
    m_enabled.store(0, std::memory_order_release);
    return false;
  }
  if (setting.empty() && !CComponentDirectory::Published()) return false;
  runtime::MutexLock lock(&m_pathMutex);
  if (m_enabled.load(std::memory_order_relaxed) >= 0) return m_enabled.load(std::memory_order_relaxed) == 1;
  std::string path = OutboxPath();
  if (path.empty()) return false;
  m_path.swap(path);
  m_enabled.store(1, std::memory_order_release);
  return true;
}

// Each target's transport; an unknown one (a row written by a newer
// version) has none.
CUsageTransport* CUsageDelivery::TransportFor(OutboxTarget target) {
  switch (target) {
    case OutboxTarget::kDirect:
      return &m_direct;
    case OutboxTarget::kCloud:
      return &m_cloud;
  }
  return nullptr;
}

// Under m_storeMutex. With `create` false a missing file is not made: an
// outbox that was never needed stays absent.
COutboxStore* CUsageDelivery::Store(bool create) {
  if (m_store && m_store->IsOpen()) return m_store.get();
  if (!m_store) m_store.reset(new COutboxStore(m_path, m_limits));
  const bool open = m_store->Open(create);
  NoteStoreDrops();
  return open ? m_store.get() : nullptr;
}

// Under m_storeMutex.
void CUsageDelivery::NoteStoreDrops() {
  if (!m_store) return;
  m_counters.KeptRowsExpired(m_store->agedCount() - m_storeAgedSeen);
  m_counters.KeptRowsEvicted(m_store->evictedCount() - m_storeEvictedSeen);
  m_storeAgedSeen = m_store->agedCount();
  m_storeEvictedSeen = m_store->evictedCount();
}

// Once per process: whether an earlier run left rows to send first.
void CUsageDelivery::CheckStore() {
  if (m_checked) return;
  runtime::MutexLock lock(&m_storeMutex);
  m_checked = true;
  OutboxStats stats;
  COutboxStore* store = Store(false);
  m_mayHaveRows = store != nullptr && store->GetStats(&stats) && stats.rows > 0;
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

CUsageDelivery::Gate CUsageDelivery::SendGate() {
  const Consent consent = CUsageConsent::Instance().Current();
  if (consent == Consent::Revoked) return Gate::kDrop;
  if (m_userPaused.load(std::memory_order_relaxed)) return Gate::kHold;
  if (consent == Consent::Unknown && CUsageConsent::Required()) return Gate::kHold;
  return Gate::kSend;
}

bool CUsageDelivery::ConsentRevoked() { return CUsageConsent::Instance().Current() == Consent::Revoked; }

bool CUsageDelivery::MayContactNow() {
  return SendGate() == Gate::kSend && (!Enabled() || m_policy.MayContact(Clock::now()));
}

runtime::HttpResponse CUsageDelivery::Send(CUsageTransport* transport, Base::libcurlUtil::enumRegionType region,
                                        const std::string& body, DeliveryOutcome* outcome, bool* recovered) {
  const runtime::HttpResponse response = transport->Send(body, region, m_policy.RetryBudget());
  m_counters.AddAttempts(response.attempts);
  *outcome = CDeliveryPolicy::Classify(response);
  *recovered = m_policy.OnOutcome(*outcome, response.attempts, response.retryAfterMs, Clock::now());
  return response;
}

EventOutcome CUsageDelivery::Deliver(OutboxTarget target, Base::libcurlUtil::enumRegionType region,
                                     const std::string& body, const std::string* logged) {
  const Gate gate = SendGate();
  if (gate == Gate::kDrop) return EventOutcome::kDropConsent;
  if (gate == Gate::kHold) return Hold(target, body);
  CUsageTransport* transport = TransportFor(target);
  if (!Enabled()) {
    const runtime::HttpResponse response = transport->Send(body, region, runtime::HttpRequest::kDefaultMaxRetries);
    m_counters.AddAttempts(response.attempts);
    LogOutcome(body, logged, response.ok());
    if (response.ok()) return EventOutcome::kDelivered;
    return response.transient ? EventOutcome::kDropUnsent : EventOutcome::kRefused;
  }
  ReportDrops();
  CheckStore();
  if (PastStopDeadline() || !m_policy.MayContact(Clock::now())) return Hold(target, body);
  FlushStaged(true);  // what waits in memory is older: it goes first
  if (m_mayHaveRows) {
    const EventOutcome spooled = Spool(target, body);
    if (spooled != EventOutcome::kKept) return spooled;
    Replay();
    return EventOutcome::kKept;
  }
  DeliveryOutcome outcome;
  bool recovered = false;
  Send(transport, region, body, &outcome, &recovered);
  LogOutcome(body, logged, outcome == DeliveryOutcome::kDelivered);
  if (outcome == DeliveryOutcome::kPermanent) return EventOutcome::kRefused;
  if (outcome == DeliveryOutcome::kDelivered) {
    if (recovered) {
      // Other processes may have kept rows meanwhile: the file is asked.
      m_mayHaveRows = true;
      Replay();
    }
    return EventOutcome::kDelivered;
  }
  const EventOutcome spooled = Spool(target, body);
  if (spooled != EventOutcome::kKept) return spooled;
  CML_LOG_INFO("%s", kKeptLine);
  if (!m_policy.MayContact(Clock::now())) WakeAt(m_policy.PauseEnd());
  return EventOutcome::kKept;
}

EventOutcome CUsageDelivery::Hold(OutboxTarget target, std::string body) {
  if (!Enabled()) {
    m_noOutbox.Add(1);
    return EventOutcome::kDropUnsent;
  }
  const bool staged = Stage(target, std::move(body));
  ReportDrops();
  if (!staged) return EventOutcome::kDropOutboxFull;
  FlushStaged(false);
  if (!m_policy.MayContact(Clock::now())) WakeAt(m_policy.PauseEnd());
  return EventOutcome::kKept;
}

// Written at once (the "kept" line follows only a commit); while stopping
// it is staged for FlushAtStop's one transaction instead.
EventOutcome CUsageDelivery::Spool(OutboxTarget target, const std::string& body) {
  if (CThreadPoolStealModel::IsStopping()) {
    return Stage(target, body) ? EventOutcome::kKept : EventOutcome::kDropOutboxFull;
  }
  if (!COutboxStore::FitsAlone(m_limits, body.size())) {
    m_tooLarge.Add(1);
    return EventOutcome::kDropOutboxFull;
  }
  OutboxRow row;
  row.target = target;
  row.body = body;
  row.queuedAtMs = COutboxStore::NowMs();
  return WriteRows({row}) ? EventOutcome::kKept : EventOutcome::kDropUnsent;
}

// Under no lock of ours but the store's: a failed write is counted as lost.
bool CUsageDelivery::WriteRows(const std::vector<OutboxRow>& rows) {
  if (rows.empty()) return true;
  runtime::MutexLock lock(&m_storeMutex);
  COutboxStore* store = Store(true);
  int64_t lastId = 0;
  if (store == nullptr || !store->Append(rows, &lastId)) {
    m_unwritable.Add(rows.size());
    return false;
  }
  NoteStoreDrops();
  m_lastWrittenId = std::max(m_lastWrittenId, lastId);
  m_mayHaveRows = true;
  return true;
}

void CUsageDelivery::Replay() {
  if (!Enabled()) return;
  m_wakeArmed = false;
  CheckStore();
  FlushStaged(true);
  int delivered = 0;
  while (m_mayHaveRows && !PastStopDeadline()) {
    if (SendGate() != Gate::kSend) break;  // resuming, or consent given, replays again
    if (!m_policy.MayContact(Clock::now())) {
      WakeAt(m_policy.PauseEnd());
      break;
    }
    std::vector<OutboxRow> rows;
    {
      runtime::MutexLock lock(&m_storeMutex);
      COutboxStore* store = Store(false);
      if (store != nullptr) rows = store->Claim(kClaimBatch);
    }
    if (rows.empty()) {
      m_mayHaveRows = false;  // what is left, if anything, another process holds
      break;
    }
    std::vector<int64_t> done, failed, released;
    const Clock::time_point leaseHalf = Clock::now() + std::chrono::milliseconds(m_limits.leaseMs / 2);
    const Base::libcurlUtil::enumRegionType region = Base::libcurlUtil::getRegionType();
    for (const OutboxRow& row : rows) {
      // Consent is looked at for each row: a revocation elsewhere stops the
      // sending within about a second.
      if (PastStopDeadline() || !m_policy.MayContact(Clock::now()) || Clock::now() >= leaseHalf ||
          SendGate() != Gate::kSend) {
        released.push_back(row.id);
        continue;
      }
      CUsageTransport* transport = TransportFor(row.target);
      if (transport == nullptr) {
        CML_LOG_ERROR("[2.0][CUsageDelivery] a kept usage event for unknown target %d is dropped",
                      static_cast<int>(row.target));
        done.push_back(row.id);
        continue;
      }
      if (transport == &m_cloud) m_cloud.StartEvent();  // each row was an event's
      DeliveryOutcome outcome;
      bool recovered = false;
      const runtime::HttpResponse response = Send(transport, region, row.body, &outcome, &recovered);
      LogOutcome(row.body, nullptr, outcome == DeliveryOutcome::kDelivered);
      if (outcome == DeliveryOutcome::kTransient) {
        failed.push_back(row.id);
        continue;
      }
      done.push_back(row.id);
      if (outcome == DeliveryOutcome::kDelivered) {
        ++delivered;
        m_counters.KeptRowDelivered();
      } else {
        m_counters.KeptRowRefused();
        CML_LOG_ERROR("[2.0][CUsageDelivery] a kept usage event was refused (HTTP %ld) and is dropped",
                      response.status);
      }
    }
    runtime::MutexLock lock(&m_storeMutex);
    if (m_store) m_store->Settle(done, failed, released);
  }
  if (delivered > 0) CML_LOG_INFO("[2.0][CUsageDelivery] %d kept usage events delivered", delivered);
}

CUsageDelivery::KeepResult CUsageDelivery::Keep(OutboxTarget target, std::string body) {
  if (!Enabled()) return KeepResult::kNoOutbox;
  return Stage(target, std::move(body)) ? KeepResult::kStaged : KeepResult::kRefused;
}

// Any thread, a pool task's Discard among them: never logs. The bounds are
// reserved before the row goes in, so that no number of callers can pass
// them; a refused row is counted here and reported by the upload thread's
// next event or the exit.
bool CUsageDelivery::Stage(OutboxTarget target, std::string body) {
  const int64_t size = static_cast<int64_t>(body.size());
  if (!COutboxStore::FitsAlone(m_limits, body.size())) {
    m_tooLarge.Count(1);
    return false;
  }
  const int64_t rows = m_stagedRows.fetch_add(1, std::memory_order_relaxed) + 1;
  const int64_t bytes = m_stagedBytes.fetch_add(size, std::memory_order_relaxed) + size;
  if (rows > std::max(m_limits.maxRows, kStageMinRows) || bytes > m_limits.maxBytes) {
    m_stagedRows.fetch_sub(1, std::memory_order_relaxed);
    m_stagedBytes.fetch_sub(size, std::memory_order_relaxed);
    m_stageFull.Count(1);
    return false;
  }
  OutboxRow row;
  row.id = static_cast<int64_t>(m_stageOrder.fetch_add(1, std::memory_order_relaxed));
  row.target = target;
  row.body = std::move(body);
  row.queuedAtMs = COutboxStore::NowMs();
  int64_t none = 0;
  m_firstStagedMs.compare_exchange_strong(none, row.queuedAtMs, std::memory_order_relaxed);
  Shard& shard = m_shards[ThreadShard(kShards)];
  runtime::MutexLock lock(&shard.mutex);
  shard.rows.push_back(std::move(row));
  return true;
}

// Every staged row, in the order staged; the bounds are given back.
std::vector<OutboxRow> CUsageDelivery::TakeStaged() {
  std::vector<OutboxRow> all;
  m_firstStagedMs.store(0, std::memory_order_relaxed);
  for (Shard& shard : m_shards) {
    std::vector<OutboxRow> rows;
    {
      runtime::MutexLock lock(&shard.mutex);
      rows.swap(shard.rows);
    }
    if (all.empty()) {
      all.swap(rows);
    } else {
      all.insert(all.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
  }
  int64_t bytes = 0;
  for (const OutboxRow& row : all) bytes += static_cast<int64_t>(row.body.size());
  m_stagedRows.fetch_sub(static_cast<int64_t>(all.size()), std::memory_order_relaxed);
  m_stagedBytes.fetch_sub(bytes, std::memory_order_relaxed);
  std::sort(all.begin(), all.end(), [](const OutboxRow& a, const OutboxRow& b) { return a.id < b.id; });
  for (OutboxRow& row : all) row.id = 0;
  return all;
}

// Upload thread. Runs for every event: two loads when nothing is staged.
// While the pool stops the rows stay staged, for FlushAtStop to write all
// at once: taking them out for each queued task would cost the square.
void CUsageDelivery::FlushStaged(bool force) {
  const int64_t staged = m_stagedRows.load(std::memory_order_relaxed);
  if (staged == 0 || CThreadPoolStealModel::IsStopping()) return;
  if (!force && staged < static_cast<int64_t>(kStageBatchRows)) {
    const int64_t first = m_firstStagedMs.load(std::memory_order_relaxed);
    if (first == 0 || COutboxStore::NowMs() - first < kStageBatchAgeMs) return;
  }
  WriteRows(TakeStaged());
}

void CUsageDelivery::SetPaused(bool paused) {
  const bool was = m_userPaused.exchange(paused, std::memory_order_relaxed);
  if (!was || paused) return;
  const WakeFn wake = g_wake.load(std::memory_order_acquire);
  if (wake != nullptr && !CThreadPoolStealModel::IsStopping()) wake(Clock::now());
}

void CUsageDelivery::Purge() {
  const std::vector<OutboxRow> staged = TakeStaged();
  int64_t purged = 0;
  if (Enabled()) {
    runtime::MutexLock lock(&m_storeMutex);
    COutboxStore* store = Store(false);
    if (store != nullptr && !store->Purge(&purged)) purged = 0;
  }
  m_counters.KeptRowsPurged(staged.size() + static_cast<uint64_t>(purged));
  CML_LOG_INFO("[2.0][CUsageDelivery] usage consent revoked: %lld kept usage events removed",
               static_cast<long long>(staged.size() + static_cast<uint64_t>(purged)));
}

bool CUsageDelivery::NothingKeptLeft() {
  if (!Enabled()) return true;
  if (SendGate() == Gate::kSend && !CThreadPoolStealModel::IsStopping()) WriteRows(TakeStaged());
  if (m_stagedRows.load(std::memory_order_relaxed) != 0) return false;
  runtime::MutexLock lock(&m_storeMutex);
  if (m_lastWrittenId == 0) return true;
  COutboxStore* store = Store(false);
  return store == nullptr || !store->HasRowsUpTo(m_lastWrittenId);
}

DeliveryStats CUsageDelivery::Stats() {
  DeliveryStats stats = m_counters.Snapshot();
  if (!Enabled()) return stats;
  runtime::MutexLock lock(&m_storeMutex);
  OutboxStats outbox;
  COutboxStore* store = Store(false);
  if (store != nullptr && store->GetStats(&outbox)) {
    stats.outboxRows = outbox.rows;
    stats.outboxBytes = outbox.bytes;
  }
  return stats;
}

void CUsageDelivery::ReportDrops() {
  m_tooLarge.ReportIfDue();
  m_stageFull.ReportIfDue();
  m_unwritable.ReportIfDue();
  m_noOutbox.ReportIfDue();
}

void CUsageDelivery::FlushAtStop() {
  std::vector<OutboxRow> staged = TakeStaged();
  // A thread left running at the bound may hold the store: then its rows
  // stay in the file as they are, and the staged ones are lost.
  if (!m_storeMutex.TryLock()) {
    if (!staged.empty()) {
      CML_LOG_ERROR("[2.0][CUsageDelivery::FlushAtStop] %zu usage events dropped at exit: the outbox is busy",
                    staged.size());
    }
  } else {
    runtime::MutexLock lock(&m_storeMutex, std::adopt_lock);
    if ((!staged.empty() || m_store) && Enabled()) {
      COutboxStore* store = Store(!staged.empty());
      if (store != nullptr) {
        store->SetBusyTimeout(kStopBusyTimeoutMs);
        if (!staged.empty() && !store->Append(staged)) m_unwritable.Add(staged.size());
        store->ReleaseLeases();
        store->ReportDrops();
      } else {
        m_unwritable.Add(staged.size());
      }
    } else if (!staged.empty()) {
      m_noOutbox.Add(staged.size());
    }
  }
  m_tooLarge.Report();
  m_stageFull.Report();
  m_unwritable.Report();
  m_noOutbox.Report();
}

}  // namespace comm_methodlib
