#ifndef EVENTUPLOAD_DELIVERY_USAGEDELIVERY_H_
#define EVENTUPLOAD_DELIVERY_USAGEDELIVERY_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Base/libcurlUtil.h"
#include "EventUpload/Delivery/DeliveryCounters.h"
#include "EventUpload/Delivery/DeliveryPolicy.h"
#include "EventUpload/Delivery/DropTally.h"
#include "EventUpload/Delivery/UsageGate.h"
#include "EventUpload/Delivery/UsageOutbox.h"
#include "EventUpload/Delivery/UsageStaging.h"
#include "EventUpload/Outbox/OutboxRow.h"
#include "EventUpload/Transport/CloudTransport.h"
#include "EventUpload/Transport/DirectTransport.h"
#include "EventUpload/Transport/UsageTransport.h"

namespace comm_methodlib {

// The pool's routing name of the upload thread: the events, the replays and
// the flush markers run there in turn, one at a time.
constexpr char kUploadThreadGroup[] = "UsageUpload";

// Decides what the upload thread sends next and what each outcome means,
// above the transports (one per target, owned here, in a table by target)
// and the outbox (CUsageOutbox, the only owner of COutboxStore).
//
// - No outbox (KORVEX_USAGE_SPOOL=off, or unset before any successful
//   CUserDataPath::init): each body is sent once with the transport's
//   retries and dropped when that fails; the pause holds all the same, and
//   what comes during it is dropped and reported in one line per pause.
// - Every body carries its event's key (OutboxRow::key), sent on every
//   attempt, probe and replay as the Idempotency-Key header, so that a
//   collector can drop the copies an at-least-once delivery makes.
// - With an outbox: a body that fails transiently is kept; while anything
//   is kept, new bodies join the tail and the head is sent first (oldest
//   first; a row is deleted only after a 2xx, as soon as that reply is in:
//   at least once, and a kill repeats only the body in flight). With a
//   healthy collector and an empty outbox the database is not touched.
// - The pause (CDeliveryPolicy) holds for all events and every request of
//   theirs, token requests included: while it lasts bodies
//   are held without a connection attempt and written to the outbox
//   together, so that events coming one at a time do not cost a commit
//   (whole pages) each: when kStageBatchRows are held, when the oldest is
//   kHeldWindowMs old (at the next event, or at a wake-up armed for it:
//   WriteHeld, WriteHeldIfDue), when kHeldEnoughRows wait and no other event
//   does, at the pause's end (the next send writes them first), at a flush
//   and at exit. A crash or SIGKILL thus loses at most the rows held: those
//   of the last kHeldWindowMs, at most kStageBatchRows. The wake hook is
//   asked to replay when the pause ends.
// - Every send logs the outcome line once ("strData = ..., bRet = 1|0"),
//   replays included; a transiently failed body that was written to the
//   outbox adds the "kept" line. Held bodies log nothing each. Every loss is
//   counted and reported (CDropTally): an event is never logged as kept
//   unless its row was committed.
// - Consent (CUsageConsent) and the user's pause come before all of it,
//   through the gate (CUsageGate): revoked, a body is dropped and the
//   outbox (file and staged rows) is emptied as soon as the upload thread,
//   or the thread that called setConsent, sees the revocation;
//   paused, or Unknown while KORVEX_REQUIRE_CONSENT=1, bodies are held as
//   during an outage and Replay sends nothing. Resuming, or consent given,
//   asks the wake hook to replay at once.
// - Every outcome is counted (CDeliveryCounters): the caller records each
//   event's EventOutcome; sends, kept rows' fates and attempts are
//   counted here.
//
// Threading: this class is the upload thread's (one request in flight):
// Deliver, Hold, Replay, the policy, the transports and the outcome line.
// It has no lock of its own. What other threads reach lives in the parts
// it holds, each with its own rules: the gate (CUsageGate, a cached
// answer), the staging (CUsageStaging, any thread, never waits on disk),
// the outbox (CUsageOutbox, the store and its lock) and the counters. The
// members marked "any thread" below only forward to them. FlushAtStop runs
// on the thread stopping the pool.
//
// The upload thread's states (unguarded: only it reads and writes them):
//   m_checked     false until CheckStore has asked the file once whether an
//                 earlier run left rows (Deliver and Replay call it first).
//   m_mayHaveRows something may be kept in the file: set by CheckStore, a
//                 write, or a recovered outage (other processes may have
//                 kept rows); cleared when a claim finds nothing. While it
//                 is set new bodies join the tail and Replay goes first.
//   m_wakeArmed   a wake-up at the pause's end is queued (WakeAt); Replay
//                 disarms it. One at a time, none while the pool stops.
//   m_heldWakeArmed a wake-up for the held rows' due time is queued
//                 (ArmHeldWake); WriteHeldIfDue disarms it. One at a time,
//                 none while the pool stops.
//
// Fork: Instance() answers a fresh object in a forked child; the parent's is
// left untouched (another thread may have held its locks at the fork).
class CUsageDelivery {
 public:
  // What a wake-up runs on the upload thread.
  enum class Wake {
    kReplay,     // Replay, at an outage's pause end
    kWriteHeld,  // WriteHeldIfDue, when the oldest held row is due
  };
  // Asked to run `what` on the upload thread at (or after) the given time.
  using WakeFn = void (*)(std::chrono::steady_clock::time_point, Wake what);

  // What Keep did with a body.
  enum class KeepResult {
    kStaged,    // held in memory, written to the outbox by the upload thread or at exit
    kRefused,   // over a bound: counted here, logged by the upload thread or the exit
    kNoOutbox,  // there is no outbox: the caller counts the loss
  };

  // Held bodies are written together: this many, or the oldest this old,
  // or this many once no other event waits.
  static constexpr size_t kStageBatchRows = 256;
  static constexpr int64_t kHeldWindowMs = 1000;
  static constexpr size_t kHeldEnoughRows = 128;

  static CUsageDelivery& Instance();

  static void SetWakeHook(WakeFn wake);

  // Upload thread: whether a send may start now (false during a pause, the
  // user's pause, or while consent holds sending back).
  bool MayContactNow();
  // Upload thread: whether consent is revoked (the consent file is looked
  // at when due).
  bool ConsentRevokedNow() { return m_gate.Refresh() == CUsageGate::Answer::kDrop; }
  // Whether there is an outbox to hold bodies in.
  bool MayKeep() { return m_outbox.Enabled(); }
  // Upload thread: a new event (or kept row) for `target` begins, and
  // whether its transport is ready to send (the cloud's: a token). A
  // transport that is not ready has logged why; its failed requests count
  // toward the pause.
  void BeginEvent(OutboxTarget target);
  [[nodiscard]] bool TransportReady(OutboxTarget target);

  // A fresh body on the upload thread, with its key (the Idempotency-Key of
  // each of its requests). `logged` is the text the outcome line shows (the
  // body with its data source id masked); null: made from the body when the
  // line is written.
  [[nodiscard]] EventOutcome Deliver(OutboxTarget target, Base::libcurlUtil::enumRegionType region,
                                     const std::string& body, const std::string& key,
                                     const std::string* logged = nullptr);
  // A fresh body that will not be sent now (a pause, or no cloud token):
  // held for the outbox. kDropUnsent, counted, when there is none (during
  // the collector's pause, in the pause's line).
  [[nodiscard]] EventOutcome Hold(OutboxTarget target, std::string body, const std::string& key = std::string());
  // Upload thread, when no event waits behind the current one: writes what
  // is held if kHeldEnoughRows are, else arms a wake-up for when the oldest
  // is due. Nothing while the pool stops: the exit writes it.
  void WriteHeld();
  // Upload thread, at the held rows' wake-up: writes them if due, else
  // arms the next wake-up.
  void WriteHeldIfDue();
  // Sends what is kept, oldest first, while the collector answers.
  void Replay();
  // Any thread: a body that will not be sent now (refused by a full queue,
  // or stopping): staged, never written here.
  [[nodiscard]] KeepResult Keep(OutboxTarget target, std::string body, const std::string& key = std::string());
  // The stopping thread: writes what is staged in one transaction within
  // what is left of the exit's bound, frees this process's leases and
  // reports every drop not yet reported. (Once Windows has ended the upload
  // thread at exit, the pool hands back the task it was running first.)
  void FlushAtStop();
  // Upload thread: reports the drops counted since their last line (see
  // CDropTally).
  void ReportDrops();

  // Any thread: the user's pause. Resume asks the wake hook to replay.
  void SetPaused(bool paused);
  bool Paused() const { return m_gate.Paused(); }
  // Any thread that saw consent revoked: empties the outbox, its file and
  // what is staged. The rows are counted as purged.
  void Purge();
  // Upload thread, for a flush: writes what is staged when sending is
  // allowed, then answers whether nothing this process kept is left (no
  // staged row, and no row in the file up to the last one it wrote).
  [[nodiscard]] bool NothingKeptLeft();

  // Any thread that saw consent change (the change hook): the gate follows.
  void OnConsent(Consent to) { m_gate.OnConsent(to); }
  // Any thread: the gate's cached answer, the counters, and the counters
  // with the outbox's current totals.
  const CUsageGate& Gate() const { return m_gate; }
  CDeliveryCounters& Counters() { return m_counters; }
  DeliveryStats Stats();

  // For tests: state as after a fresh start (the outbox path is found again).
  void ResetForTest();

  CUsageDelivery();
  ~CUsageDelivery();
  CUsageDelivery(const CUsageDelivery&) = delete;
  CUsageDelivery& operator=(const CUsageDelivery&) = delete;

 private:
  CUsageTransport* TransportFor(OutboxTarget target);
  void CheckStore();
  bool Stage(OutboxTarget target, std::string body, const std::string& key);
  void FlushStaged(bool force);
  void ArmHeldWake();
  void WriteStaged();
  bool WriteRows(const std::vector<OutboxRow>& rows);
  EventOutcome Spool(OutboxTarget target, const std::string& body, const std::string& key, bool* written);
  runtime::HttpResponse Send(CUsageTransport* transport, Base::libcurlUtil::enumRegionType region,
                             const std::string& body, const std::string& key, DeliveryOutcome* outcome,
                             bool* recovered);
  EventOutcome SendWithoutOutbox(CUsageTransport* transport, Base::libcurlUtil::enumRegionType region,
                                 const std::string& body, const std::string* logged, const std::string& key);
  // Requests that failed outside a send (a token request) count toward the
  // pause.
  void CountFailedRequests(int requests);
  // Sends the claimed `rows` (Replay), settling each delivered or refused
  // row as soon as its reply is in, and the rest (failed, or released
  // unsent) together at the end.
  void SendClaimed(const std::vector<OutboxRow>& rows, int* delivered);
  bool PastStopDeadline() const;
  void WakeAt(std::chrono::steady_clock::time_point when);

  // The parts other threads reach.
  CDeliveryCounters m_counters;
  CUsageGate m_gate;
  CUsageOutbox m_outbox{&m_counters};
  CUsageStaging m_staging;

  // The upload thread's own.
  CDirectTransport m_direct;
  CCloudTransport m_cloud;
  CUsageTransport* const m_transports[2] = {&m_direct, &m_cloud};  // by OutboxTarget
  CDeliveryPolicy m_policy;
  // Without an outbox: the bodies dropped during the collector's pause,
  // reported once it ends (one line per pause) or at exit.
  CDropTally m_pausedDrops{"CUsageDelivery", "usage events dropped during the collector's pause (no outbox)"};
  bool m_checked = false;
  bool m_mayHaveRows = false;
  bool m_wakeArmed = false;
  bool m_heldWakeArmed = false;
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_DELIVERY_USAGEDELIVERY_H_
