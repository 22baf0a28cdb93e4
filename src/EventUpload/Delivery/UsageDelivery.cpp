#include "EventUpload/Delivery/UsageDelivery.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

#include "EventUpload/Delivery/UsageConsent.h"
#include "EventUpload/Outbox/OutboxStore.h"
#include "EventUpload/UploadOutcome.h"
#include "Runtime/Env.h"
#include "Runtime/HttpClient.h"
#include "Runtime/Log.h"
#include "Runtime/ProcessFork.h"
#include "Runtime/Settings.h"
#include "Runtime/ThreadBuffer.h"
#include "Runtime/ThreadObject.h"
#include "ThreadPool/ThreadPoolStealModel.h"

namespace comm_methodlib {
namespace {

const char kKeptLine[] = "[2.0][CEventUploadMgr::uploadEvent] usage event kept in the outbox for a later attempt";
// Rows claimed per transaction. A batch still unsent when half its lease
// has gone is released, so that a slow collector never lets a lease run
// out while this process still means to send the row.
const size_t kClaimBatch = 64;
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
  struct LineTag;
  std::string& line = runtime::ThreadObject<std::string, LineTag>();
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
void OnConsentChange(Consent from, Consent to) {
  CUsageDelivery& delivery = CUsageDelivery::Instance();
  delivery.OnConsent(to);
  if (to == Consent::Revoked) {
    if (from != Consent::Revoked) delivery.Purge();
    return;
  }
  const CUsageDelivery::WakeFn wake = g_wake.load(std::memory_order_acquire);
  if (wake != nullptr && !CThreadPoolStealModel::IsStopping()) wake(Clock::now(), CUsageDelivery::Wake::kReplay);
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

// The staging holds at least kStageMinRows, like the outbox's bounds.
CUsageDelivery::CUsageDelivery()
    : m_staging(std::max(m_outbox.limits().maxRows, kStageMinRows), m_outbox.limits().maxBytes) {
  (void)g_consentHooked;
}

CUsageDelivery::~CUsageDelivery() {}

void CUsageDelivery::SetWakeHook(WakeFn wake) { g_wake.store(wake, std::memory_order_release); }

void CUsageDelivery::ResetForTest() {
  (void)m_staging.TakeAll();
  m_outbox.ResetForTest();
  m_staging.SetBounds(std::max(m_outbox.limits().maxRows, kStageMinRows), m_outbox.limits().maxBytes);
  m_checked = false;
  m_mayHaveRows = false;
  m_wakeArmed = false;
  m_heldWakeArmed = false;
  m_gate.ResetForTest();
  m_counters.Reset();
  m_policy = CDeliveryPolicy();
}

// Each target's transport; an unknown one (a row written by a newer
// version) has none.
CUsageTransport* CUsageDelivery::TransportFor(OutboxTarget target) {
  const auto index = static_cast<size_t>(target);
  if (index >= sizeof(m_transports) / sizeof(m_transports[0])) return nullptr;
  return m_transports[index];
}

void CUsageDelivery::BeginEvent(OutboxTarget target) {
  CUsageTransport* transport = TransportFor(target);
  if (transport != nullptr) transport->BeginEvent();
}

bool CUsageDelivery::TransportReady(OutboxTarget target) {
  CUsageTransport* transport = TransportFor(target);
  if (transport == nullptr) return false;
  if (transport->Ready()) {
    m_policy.NoteRequests(transport->ReadyRequests());
    return true;
  }
  CountFailedRequests(transport->ReadyRequests());
  return false;
}

// Once per process: whether an earlier run left rows to send first.
void CUsageDelivery::CheckStore() {
  if (m_checked) return;
  m_checked = true;
  m_mayHaveRows = m_outbox.HasRows();
}

// A send started just before the deadline would be cut off at once, after
// the collector may already have read the body: it would arrive twice.
bool CUsageDelivery::PastStopDeadline() const {
  return CThreadPoolStealModel::IsStopping() && Clock::now() + kLastSendMargin >= CThreadPoolStealModel::StopDeadline();
}

void CUsageDelivery::WakeAt(Clock::time_point when) {
  const WakeFn wake = g_wake.load(std::memory_order_acquire);
  // A stopping process replays nothing more: the next one will.
  if (wake == nullptr || m_wakeArmed || CThreadPoolStealModel::IsStopping()) return;
  assert(m_policy.Probing() && "a wake-up is armed only for a pause's end");
  m_wakeArmed = true;
  wake(when, Wake::kReplay);
}

bool CUsageDelivery::MayContactNow() {
  return m_gate.Refresh() == CUsageGate::Answer::kSend && m_policy.MayContact(Clock::now());
}

void CUsageDelivery::CountFailedRequests(int requests) {
  if (requests <= 0) return;
  (void)m_policy.OnOutcome(DeliveryOutcome::kTransient, requests, 0, Clock::now());
}

// Without an outbox the pause holds as with one: what comes during it is
// dropped, counted, and reported in one line once the pause is over.
EventOutcome CUsageDelivery::SendWithoutOutbox(CUsageTransport* transport, Base::libcurlUtil::enumRegionType region,
                                               const std::string& body, const std::string* logged,
                                               const std::string& key) {
  if (!m_policy.MayContact(Clock::now())) {
    m_pausedDrops.Count(1);
    return EventOutcome::kDropUnsent;
  }
  m_pausedDrops.Report();
  DeliveryOutcome outcome;
  bool recovered = false;
  Send(transport, region, body, key, &outcome, &recovered);
  LogOutcome(body, logged, outcome == DeliveryOutcome::kDelivered);
  if (outcome == DeliveryOutcome::kDelivered) return EventOutcome::kDelivered;
  return outcome == DeliveryOutcome::kTransient ? EventOutcome::kDropUnsent : EventOutcome::kRefused;
}

runtime::HttpResponse CUsageDelivery::Send(CUsageTransport* transport, Base::libcurlUtil::enumRegionType region,
                                           const std::string& body, const std::string& key, DeliveryOutcome* outcome,
                                           bool* recovered) {
  runtime::HttpResponse response = transport->Send(body, key, region, m_policy.RetryBudget());
  m_counters.AddAttempts(response.attempts);
  *outcome = CDeliveryPolicy::Classify(response);
  *recovered = m_policy.OnOutcome(*outcome, response.attempts, response.retryAfterMs, Clock::now());
  return response;
}

EventOutcome CUsageDelivery::Deliver(OutboxTarget target, Base::libcurlUtil::enumRegionType region,
                                     const std::string& body, const std::string& key, const std::string* logged) {
  const CUsageGate::Answer gate = m_gate.Refresh();
  if (gate == CUsageGate::Answer::kDrop) return EventOutcome::kDropConsent;
  if (gate == CUsageGate::Answer::kHold) return Hold(target, body, key);
  CUsageTransport* transport = TransportFor(target);
  assert(transport != nullptr);
  if (!m_outbox.Enabled()) return SendWithoutOutbox(transport, region, body, logged, key);
  ReportDrops();
  CheckStore();
  if (PastStopDeadline() || !m_policy.MayContact(Clock::now())) return Hold(target, body, key);
  FlushStaged(true);  // what waits in memory is older: it goes first
  assert(m_checked);
  if (m_mayHaveRows) {
    const EventOutcome spooled = Spool(target, body, key, nullptr);
    if (spooled != EventOutcome::kKept) return spooled;
    Replay();
    return EventOutcome::kKept;
  }
  DeliveryOutcome outcome;
  bool recovered = false;
  Send(transport, region, body, key, &outcome, &recovered);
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
  bool written = false;
  const EventOutcome spooled = Spool(target, body, key, &written);
  if (spooled != EventOutcome::kKept) return spooled;
  // Staged while the pool stops, the exit's write reports it with the rest.
  if (written) CML_LOG_INFO("%s", kKeptLine);
  if (!m_policy.MayContact(Clock::now())) WakeAt(m_policy.PauseEnd());
  return EventOutcome::kKept;
}

EventOutcome CUsageDelivery::Hold(OutboxTarget target, std::string body, const std::string& key) {
  if (!m_outbox.Enabled()) {
    if (m_policy.MayContact(Clock::now())) {
      m_outbox.CountNoOutbox(1);
    } else {
      m_pausedDrops.Count(1);
    }
    return EventOutcome::kDropUnsent;
  }
  const bool staged = Stage(target, std::move(body), key);
  ReportDrops();
  if (!staged) return EventOutcome::kDropOutboxFull;
  FlushStaged(false);
  if (!m_policy.MayContact(Clock::now())) WakeAt(m_policy.PauseEnd());
  return EventOutcome::kKept;
}

// Written at once (`written` tells the caller that a "kept" line may
// follow); while stopping it is staged for FlushAtStop's one transaction
// instead, which reports it.
EventOutcome CUsageDelivery::Spool(OutboxTarget target, const std::string& body, const std::string& key,
                                   bool* written) {
  if (written != nullptr) *written = false;
  if (CThreadPoolStealModel::IsStopping()) {
    return Stage(target, body, key) ? EventOutcome::kKept : EventOutcome::kDropOutboxFull;
  }
  if (!COutboxStore::FitsAlone(m_outbox.limits(), body.size())) {
    m_staging.CountTooLarge();
    return EventOutcome::kDropOutboxFull;
  }
  OutboxRow row;
  row.target = target;
  row.body = body;
  row.key = key;
  row.queuedAtMs = COutboxStore::NowMs();
  if (!WriteRows({row})) return EventOutcome::kDropUnsent;
  if (written != nullptr) *written = true;
  return EventOutcome::kKept;
}

// A failed write is counted as lost by the outbox.
bool CUsageDelivery::WriteRows(const std::vector<OutboxRow>& rows) {
  if (rows.empty()) return true;
  if (!m_outbox.Write(rows)) return false;
  m_mayHaveRows = true;
  return true;
}

void CUsageDelivery::Replay() {
  if (!m_outbox.Enabled()) return;
  m_wakeArmed = false;
  CheckStore();
  assert(m_checked);
  FlushStaged(true);
  int delivered = 0;
  while (m_mayHaveRows && !PastStopDeadline()) {
    if (m_gate.Refresh() != CUsageGate::Answer::kSend) break;  // resuming, or consent given, replays again
    if (!m_policy.MayContact(Clock::now())) {
      WakeAt(m_policy.PauseEnd());
      break;
    }
    const std::vector<OutboxRow> rows = m_outbox.Claim(kClaimBatch);
    if (rows.empty()) {
      m_mayHaveRows = false;  // what is left, if anything, another process holds
      break;
    }
    SendClaimed(rows, &delivered);
  }
  if (delivered > 0) CML_LOG_INFO("[2.0][CUsageDelivery] %d kept usage events delivered", delivered);
}

// Each delivered (or refused) row is deleted as soon as its reply is in,
// before the next is sent: a process killed meanwhile repeats only the body
// that was in flight. The failed and the released go back together.
void CUsageDelivery::SendClaimed(const std::vector<OutboxRow>& rows, int* delivered) {
  std::vector<int64_t> failed, released;
  const Clock::time_point leaseHalf = Clock::now() + std::chrono::milliseconds(m_outbox.limits().leaseMs / 2);
  const Base::libcurlUtil::enumRegionType region = Base::libcurlUtil::getRegionType();
  for (const OutboxRow& row : rows) {
    // Consent is looked at for each row: a revocation elsewhere stops the
    // sending within about a second.
    if (PastStopDeadline() || !m_policy.MayContact(Clock::now()) || Clock::now() >= leaseHalf ||
        m_gate.Refresh() != CUsageGate::Answer::kSend) {
      released.push_back(row.id);
      continue;
    }
    CUsageTransport* transport = TransportFor(row.target);
    if (transport == nullptr) {
      CML_LOG_ERROR("[2.0][CUsageDelivery] a kept usage event for unknown target %d is dropped",
                    static_cast<int>(row.target));
      if (m_outbox.Answered(row.id)) m_counters.KeptRowRefused();
      continue;
    }
    transport->BeginEvent();  // each row was an event's
    DeliveryOutcome outcome;
    bool recovered = false;
    const runtime::HttpResponse response = Send(transport, region, row.body, row.key, &outcome, &recovered);
    // A body never posted (no cloud token, the exit's deadline) has no
    // outcome line: it stays kept.
    if (response.attempts > 0) LogOutcome(row.body, nullptr, outcome == DeliveryOutcome::kDelivered);
    if (outcome == DeliveryOutcome::kTransient) {
      failed.push_back(row.id);
      continue;
    }
    // A row a purge took while it was in flight (a revocation elsewhere
    // is seen here within about a second) was counted by that purge.
    if (!m_outbox.Answered(row.id)) continue;
    if (outcome == DeliveryOutcome::kDelivered) {
      ++*delivered;
      m_counters.KeptRowDelivered();
    } else {
      m_counters.KeptRowRefused();
      CML_LOG_ERROR("[2.0][CUsageDelivery] a kept usage event was refused (HTTP %ld) and is dropped", response.status);
    }
  }
  m_outbox.Settle({}, failed, released);
}

CUsageDelivery::KeepResult CUsageDelivery::Keep(OutboxTarget target, std::string body, const std::string& key) {
  if (!m_outbox.Enabled()) return KeepResult::kNoOutbox;
  return Stage(target, std::move(body), key) ? KeepResult::kStaged : KeepResult::kRefused;
}

// Any thread, a pool task's Discard among them: never logs. A refused row
// is counted by the staging and reported by the upload thread's next event
// or the exit.
bool CUsageDelivery::Stage(OutboxTarget target, std::string body, const std::string& key) {
  return m_staging.Stage(target, std::move(body), key) == CUsageStaging::StageResult::kStaged;
}

// Upload thread. Runs for every event: two loads when nothing is staged.
// While the pool stops the rows stay staged, for FlushAtStop to write all
// at once: taking them out for each queued task would cost the square.
void CUsageDelivery::FlushStaged(bool force) {
  const int64_t staged = m_staging.rows();
  if (staged == 0 || CThreadPoolStealModel::IsStopping()) return;
  if (!force && staged < static_cast<int64_t>(kStageBatchRows)) {
    const int64_t first = m_staging.firstStagedMs();
    const int64_t age = COutboxStore::NowMs() - first;
    // A clock set back counts as due: nothing is held longer for it.
    if (first == 0 || (age >= 0 && age < kHeldWindowMs)) return;
  }
  WriteStaged();
}

// Few rows would cost a commit of whole pages for little: they wait for
// more, at most until the oldest is due.
void CUsageDelivery::WriteHeld() {
  const int64_t staged = m_staging.rows();
  if (staged == 0 || CThreadPoolStealModel::IsStopping()) return;
  if (staged >= static_cast<int64_t>(kHeldEnoughRows)) {
    WriteStaged();
    return;
  }
  FlushStaged(false);
  ArmHeldWake();
}

void CUsageDelivery::WriteHeldIfDue() {
  m_heldWakeArmed = false;
  FlushStaged(false);
  ArmHeldWake();
}

// The wake-up follows the oldest held row's wall-clock time, within one
// window from now whatever the clock did.
void CUsageDelivery::ArmHeldWake() {
  if (m_heldWakeArmed || m_staging.rows() == 0 || CThreadPoolStealModel::IsStopping()) return;
  const WakeFn wake = g_wake.load(std::memory_order_acquire);
  if (wake == nullptr) return;
  const int64_t first = m_staging.firstStagedMs();
  const int64_t left =
      first == 0
          ? 0
          : std::min<int64_t>(kHeldWindowMs, std::max<int64_t>(0, first + kHeldWindowMs - COutboxStore::NowMs()));
  m_heldWakeArmed = true;
  wake(Clock::now() + std::chrono::milliseconds(left), Wake::kWriteHeld);
}

// The staged rows' events were counted as kept: a failed write counts them
// as lost instead (and the outbox reports them as dropped).
void CUsageDelivery::WriteStaged() {
  const std::vector<OutboxRow> rows = m_staging.TakeAll();
  if (!WriteRows(rows)) m_counters.Unkeep(rows.size());
}

void CUsageDelivery::SetPaused(bool paused) {
  const bool was = m_gate.SetPaused(paused);
  if (!was || paused) return;
  const WakeFn wake = g_wake.load(std::memory_order_acquire);
  if (wake != nullptr && !CThreadPoolStealModel::IsStopping()) wake(Clock::now(), Wake::kReplay);
}

// A row answered meanwhile is counted once: by the purge when it took the
// row first, else by the reply (see CUsageOutbox::Answered).
void CUsageDelivery::Purge() {
  const std::vector<OutboxRow> staged = m_staging.TakeAll();
  const int64_t purged = m_outbox.Enabled() ? m_outbox.Purge() : 0;
  m_counters.KeptRowsPurged(staged.size() + static_cast<uint64_t>(purged));
  CML_LOG_INFO("[2.0][CUsageDelivery] usage consent revoked: %lld kept usage events removed",
               static_cast<long long>(staged.size() + static_cast<uint64_t>(purged)));
}

bool CUsageDelivery::NothingKeptLeft() {
  if (!m_outbox.Enabled()) return true;
  if (m_gate.Refresh() == CUsageGate::Answer::kSend && !CThreadPoolStealModel::IsStopping()) {
    WriteStaged();
  }
  if (m_staging.rows() != 0) return false;
  return !m_outbox.HasOwnRowsLeft();
}

DeliveryStats CUsageDelivery::Stats() {
  DeliveryStats stats = m_counters.Snapshot();
  if (!m_outbox.Enabled()) return stats;
  OutboxStats outbox;
  if (m_outbox.Totals(&outbox)) {
    stats.outboxRows = outbox.rows;
    stats.outboxBytes = outbox.bytes;
  }
  return stats;
}

void CUsageDelivery::ReportDrops() {
  if (m_policy.MayContact(Clock::now())) m_pausedDrops.Report();
  m_staging.ReportDrops();
  m_outbox.ReportDrops();
}

void CUsageDelivery::FlushAtStop() {
  const std::vector<OutboxRow> staged = m_staging.TakeAll();
  m_outbox.WriteAtStop(staged);
  m_pausedDrops.Report();
  m_staging.Report();
  m_outbox.Report();
}

}  // namespace comm_methodlib
