#ifndef EVENTUPLOAD_DELIVERY_USAGEDELIVERY_H_
#define EVENTUPLOAD_DELIVERY_USAGEDELIVERY_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Base/libcurlUtil.h"
#include "EventUpload/Transport/CloudTransport.h"
#include "EventUpload/Delivery/DeliveryCounters.h"
#include "EventUpload/Delivery/DeliveryPolicy.h"
#include "EventUpload/Transport/DirectTransport.h"
#include "EventUpload/Delivery/DropTally.h"
#include "EventUpload/Outbox/OutboxRow.h"
#include "Runtime/Mutex.h"

namespace comm_methodlib {

class COutboxStore;

// Decides what the upload thread sends next and what each outcome means,
// above the transports (one per target, owned here) and the storage
// (COutboxStore).
//
// - No outbox (KORVEX_USAGE_SPOOL=off, or unset before any successful
//   CUserDataPath::init): each body is sent once with the transport's
//   retries and dropped when that fails.
// - With an outbox: a body that fails transiently is kept; while anything
//   is kept, new bodies join the tail and the head is sent first (oldest
//   first; a row is deleted only after a 2xx: at least once). With a healthy
//   collector and an empty outbox the database is not touched.
// - The pause (CDeliveryPolicy) holds for all events: while it lasts bodies
//   are held without a connection attempt and written to the outbox in
//   batches while a burst lasts (kStageBatchRows rows, or when the oldest is
//   kStageBatchAgeMs old at the next event), and at once when no other
//   event waits (WriteHeld), at the pause's end or at exit. The wake hook
//   is asked to replay when it ends.
// - Every send logs the outcome line once ("strData = ..., bRet = 1|0"),
//   replays included; a transiently failed body that was written to the
//   outbox adds the "kept" line. Held bodies log nothing each. Every loss is
//   counted and reported (CDropTally): an event is never logged as kept
//   unless its row was committed.
// - Consent (CUsageConsent) and the user's pause come before all of it:
//   revoked, a body is dropped and the outbox (file and staged rows) is
//   emptied as soon as any thread of the process sees the revocation;
//   paused, or Unknown while KORVEX_REQUIRE_CONSENT=1, bodies are held as
//   during an outage and Replay sends nothing. Resuming, or consent given,
//   asks the wake hook to replay at once.
// - Every outcome is counted (CDeliveryCounters): the caller records each
//   event's EventOutcome; sends, kept rows' fates and attempts are
//   counted here.
//
// Threading: Deliver, Hold, Replay, the policy and the transports belong to
// the upload thread (one request in flight). Keep may be called from any
// thread and never waits on disk or on another caller for long: it stages
// in memory, in shards per calling thread, bounded like the outbox.
// FlushAtStop runs on the thread stopping the pool.
//
// Fork: Instance() answers a fresh object in a forked child; the parent's is
// left untouched (another thread may have held its locks at the fork).
class CUsageDelivery {
 public:
  // Asked to run Replay on the upload thread at (or after) the given time.
  using WakeFn = void (*)(std::chrono::steady_clock::time_point);

  // What Keep did with a body.
  enum class KeepResult {
    kStaged,     // held in memory, written to the outbox by the upload thread or at exit
    kRefused,    // over a bound: counted here, logged by the upload thread or the exit
    kNoOutbox,   // there is no outbox: the caller counts the loss
  };

  // Staged bodies are written together: this many, or the oldest this old.
  static const size_t kStageBatchRows = 256;
  static const int64_t kStageBatchAgeMs = 100;

  static CUsageDelivery& Instance();

  // The outbox file from KORVEX_USAGE_SPOOL and the component directory;
  // empty when there is none.
  static std::string OutboxPath();
  static OutboxLimits Limits();
  static void SetWakeHook(WakeFn wake);

  // Upload thread: whether a send may start now (false during a pause, the
  // user's pause, or while consent holds sending back).
  bool MayContactNow();
  // Whether consent is revoked (the cached choice; see CUsageConsent).
  static bool ConsentRevoked();
  // Whether there is an outbox to hold bodies in.
  bool MayKeep() { return Enabled(); }
  // The cloud target's transport: the task asks it for the token first.
  CCloudTransport& Cloud() { return m_cloud; }

  // A fresh body on the upload thread. `logged` is the text the outcome
  // line shows (the body with its data source id masked); null: made from
  // the body when the line is written.
  EventOutcome Deliver(OutboxTarget target, Base::libcurlUtil::enumRegionType region, const std::string& body,
                       const std::string* logged = nullptr);
  // A fresh body that will not be sent now (a pause, or no cloud token):
  // held for the outbox. kDropUnsent, counted, when there is none.
  EventOutcome Hold(OutboxTarget target, std::string body);
  // Upload thread: writes what is held in memory now (no event waits behind
  // the current one). Nothing while the pool stops: the exit writes it.
  void WriteHeld() { FlushStaged(true); }
  // Sends what is kept, oldest first, while the collector answers.
  void Replay();
  // Any thread: a body that will not be sent now (refused by a full queue,
  // or stopping).
  KeepResult Keep(OutboxTarget target, std::string body);
  // Writes what is staged in one transaction within what is left of the
  // exit's bound, frees this process's leases and reports every drop not
  // yet reported.
  void FlushAtStop();
  // Reports the drops counted since their last line (see CDropTally).
  void ReportDrops();

  // The user's pause (any thread). Resume asks the wake hook to replay.
  void SetPaused(bool paused);
  bool Paused() const { return m_userPaused.load(std::memory_order_relaxed); }
  // Empties the outbox: its file and what is staged (any thread; consent
  // was revoked). The rows are counted as purged.
  void Purge();
  // Upload thread, for a flush: writes what is staged when sending is
  // allowed, then answers whether nothing this process kept is left (no
  // staged row, and no row in the file up to the last one it wrote).
  bool NothingKeptLeft();

  CDeliveryCounters& Counters() { return m_counters; }
  // The counters with the outbox's current totals (any thread).
  DeliveryStats Stats();

  // For tests: state as after a fresh start (the outbox path is found again).
  void ResetForTest();

  CUsageDelivery();
  ~CUsageDelivery();
  CUsageDelivery(const CUsageDelivery&) = delete;
  CUsageDelivery& operator=(const CUsageDelivery&) = delete;

 private:
  struct alignas(64) Shard {
    runtime::Mutex mutex;
    std::vector<OutboxRow> rows GUARDED_BY(mutex);  // row.id holds the staging order until written
  };
  static const size_t kShards = 8;

  enum class Gate { kSend, kHold, kDrop };
  // What consent and the user's pause allow now.
  Gate SendGate();
  bool Enabled();
  CUsageTransport* TransportFor(OutboxTarget target);
  // Counts the rows the store dropped (age, bounds) since the last look.
  void NoteStoreDrops() REQUIRES(m_storeMutex);
  COutboxStore* Store(bool create) REQUIRES(m_storeMutex);
  void CheckStore();
  bool Stage(OutboxTarget target, std::string body);
  std::vector<OutboxRow> TakeStaged();
  void FlushStaged(bool force);
  bool WriteRows(const std::vector<OutboxRow>& rows);
  EventOutcome Spool(OutboxTarget target, const std::string& body);
  runtime::HttpResponse Send(CUsageTransport* transport, Base::libcurlUtil::enumRegionType region,
                          const std::string& body, DeliveryOutcome* outcome, bool* recovered);
  bool PastStopDeadline() const;
  void WakeAt(std::chrono::steady_clock::time_point when);

  CDirectTransport m_direct;
  CCloudTransport m_cloud;
  CDeliveryPolicy m_policy;

  runtime::Mutex m_storeMutex;  // m_store and its file
  std::unique_ptr<COutboxStore> m_store GUARDED_BY(m_storeMutex);
  // The upload thread's own, not guarded: only it reads and writes them.
  bool m_checked = false;      // the outbox's state at start is known
  bool m_mayHaveRows = false;  // something is kept in the file
  bool m_wakeArmed = false;
  int64_t m_lastWrittenId GUARDED_BY(m_storeMutex) = 0;   // the newest row this process wrote
  uint64_t m_storeAgedSeen GUARDED_BY(m_storeMutex) = 0;  // the store's drop counts already counted
  uint64_t m_storeEvictedSeen GUARDED_BY(m_storeMutex) = 0;

  std::atomic<bool> m_userPaused{false};
  CDeliveryCounters m_counters;

  runtime::Mutex m_pathMutex;      // finding m_path once
  std::atomic<int> m_enabled{-1};  // -1 unknown, 0 no outbox, 1 outbox (m_path set)
  // Written under m_pathMutex before m_enabled publishes it, read after.
  std::string m_path;
  OutboxLimits m_limits;

  Shard m_shards[kShards];
  std::atomic<uint64_t> m_stageOrder{0};
  std::atomic<int64_t> m_stagedRows{0};
  std::atomic<int64_t> m_stagedBytes{0};
  std::atomic<int64_t> m_firstStagedMs{0};  // wall clock of the oldest staged row; 0 when none

  CDropTally m_tooLarge{"CUsageDelivery", "usage events larger than the outbox's byte bound"};
  CDropTally m_stageFull{"CUsageDelivery", "usage outbox full, newest events"};
  CDropTally m_unwritable{"CUsageDelivery", "usage events not kept: the outbox cannot be written"};
  CDropTally m_noOutbox{"CUsageDelivery", "usage events not sent and no outbox to keep them"};
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_DELIVERY_USAGEDELIVERY_H_
