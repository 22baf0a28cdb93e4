#ifndef EVENTUPLOAD_USAGEDELIVERY_H_
#define EVENTUPLOAD_USAGEDELIVERY_H_

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "EventUpload/DeliveryPolicy.h"
#include "EventUpload/OutboxRow.h"
#include "Runtime/HttpClient.h"

namespace comm_methodlib {

class COutboxStore;

// Decides what the upload thread sends next and what each outcome means,
// above the wire (runtime::HttpClient sends one request and its retries) and
// the storage (COutboxStore).
//
// - No outbox (KORVEX_USAGE_SPOOL=off, or unset before any successful
//   CUserDataPath::init): each body is sent once with the transport's
//   retries and dropped when that fails.
// - With an outbox: a body that fails transiently is kept; while anything
//   is kept, new bodies join the tail and the head is sent first (oldest
//   first; a row is deleted only after a 2xx: at least once). With a healthy
//   collector and an empty outbox the database is not touched.
// - The pause (CDeliveryPolicy) holds for all events: while it lasts bodies
//   go straight to the outbox, without a connection attempt. The wake hook
//   is asked to replay when it ends.
//
// Threading: Deliver, Replay and the policy belong to the upload thread (one
// request in flight). Keep may be called from any thread and never waits on
// disk: it only queues in memory (bounded like the outbox). FlushAtStop runs
// on the thread stopping the pool.
//
// Fork: Instance() answers a fresh object in a forked child; the parent's is
// left untouched (another thread may have held its locks at the fork).
class CUsageDelivery {
 public:
  // Sends one body: target, body, the transport's retries (0 for a probe).
  using SendFn = std::function<runtime::HttpResponse(OutboxTarget, const std::string&, int)>;
  // Asked to run Replay on the upload thread at (or after) the given time.
  using WakeFn = void (*)(std::chrono::steady_clock::time_point);

  enum class Result { kDelivered, kKept, kDropped };

  static CUsageDelivery& Instance();

  // The outbox file from KORVEX_USAGE_SPOOL and the component directory;
  // empty when there is none.
  static std::string OutboxPath();
  static OutboxLimits Limits();
  static void SetWakeHook(WakeFn wake);

  // A fresh body on the upload thread.
  Result Deliver(OutboxTarget target, const std::string& body, const SendFn& send);
  // Sends what is kept, oldest first, while the collector answers.
  void Replay(const SendFn& send);
  // A body that will not be sent now (refused by a full queue, or stopping):
  // kept in memory until the upload thread or FlushAtStop writes it. False
  // when there is no outbox (the caller drops it).
  bool Keep(OutboxTarget target, std::string body);
  // Writes what Keep queued in one transaction within what is left of the
  // exit's bound, and frees this process's leases.
  void FlushAtStop();

  // For tests: state as after a fresh start, with `path` as the outbox.
  void ResetForTest();

  CUsageDelivery();
  ~CUsageDelivery();
  CUsageDelivery(const CUsageDelivery&) = delete;
  CUsageDelivery& operator=(const CUsageDelivery&) = delete;

 private:
  bool Enabled();
  COutboxStore* Store(bool create);
  void FlushKept();
  bool Spool(OutboxTarget target, const std::string& body);
  runtime::HttpResponse Send(const SendFn& send, OutboxTarget target, const std::string& body);
  bool PastStopDeadline() const;
  void WakeAt(std::chrono::steady_clock::time_point when);

  std::mutex m_storeMutex;  // m_store and its file
  std::unique_ptr<COutboxStore> m_store;
  bool m_checked = false;     // the outbox's state at start is known
  bool m_mayHaveRows = false;  // something is kept in the file
  int m_enabled = -1;         // -1 unknown, 0 no outbox, 1 outbox
  std::string m_path;
  OutboxLimits m_limits;
  CDeliveryPolicy m_policy;
  bool m_wakeArmed = false;

  std::mutex m_keptMutex;  // m_kept only: never held around disk work
  std::deque<OutboxRow> m_kept;
  int64_t m_keptBytes = 0;
  uint64_t m_keptDropped = 0;
  int64_t m_lastKeptDropLogMs = 0;
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_USAGEDELIVERY_H_
