#ifndef EVENTUPLOAD_DELIVERY_USAGEOUTBOX_H_
#define EVENTUPLOAD_DELIVERY_USAGEOUTBOX_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "EventUpload/Delivery/DeliveryCounters.h"
#include "EventUpload/Delivery/DropTally.h"
#include "EventUpload/Outbox/OutboxRow.h"
#include "Runtime/Mutex.h"

namespace comm_methodlib {

class COutboxStore;

// The delivery stack's one door to the outbox file: whether there is one
// (KORVEX_USAGE_SPOOL and the component directory), its limits, and every
// use of COutboxStore, which it alone owns, under its one lock. The store
// is made when first needed and the file only when a row is written: an
// outbox that was never needed stays absent.
//
// States of the path (m_enabled), moved on by Enabled() only:
//   kUnknown ──(setting "off")──────────────> kOff
//   kUnknown ──(a path: setting or directory)─> kOn   (m_path set, fixed)
// kUnknown stays while neither the setting nor a component directory is
// there. ResetForTest goes back to kUnknown.
//
// Threading: any thread; every call but Enabled takes the lock. WriteAtStop
// runs on the thread stopping the pool and only tries it.
class CUsageOutbox {
 public:
  explicit CUsageOutbox(CDeliveryCounters* counters);
  ~CUsageOutbox();
  CUsageOutbox(const CUsageOutbox&) = delete;
  CUsageOutbox& operator=(const CUsageOutbox&) = delete;

  // The outbox file from KORVEX_USAGE_SPOOL and the component directory;
  // empty when there is none.
  static std::string Path();
  // Whether an outbox file is there now (a regular file at Path()): an
  // earlier run may have left rows. Reads no setting but the path's, opens
  // nothing; any thread.
  static bool FileExists();
  // The default limits with KORVEX_USAGE_SPOOL_MAX_EVENTS (an invalid value
  // logs its line and keeps the default).
  static OutboxLimits ReadLimits();

  // Whether there is an outbox. The setting is fixed, but the component
  // directory may be published after the first event: until there is a
  // path it is looked for again, at the cost of one lookup and no copy.
  bool Enabled();
  const OutboxLimits& limits() const { return m_limits; }

  // Whether the file holds rows now (any process's); a missing file is not
  // made.
  [[nodiscard]] bool HasRows();
  // Appends `rows` in one transaction. False when it could not be written:
  // the rows are counted as lost.
  [[nodiscard]] bool Write(const std::vector<OutboxRow>& rows);
  // Up to `max` rows leased to this process, oldest first.
  [[nodiscard]] std::vector<OutboxRow> Claim(size_t max);
  // Rows of a claim: sent or refused (deleted), failed (attempt counted),
  // released (given back untouched).
  void Settle(const std::vector<int64_t>& done, const std::vector<int64_t>& failed,
              const std::vector<int64_t>& released);
  // One row of a claim sent or refused: deleted at once. True when this
  // delete removed it, and only then is its reply the row's fate: false
  // when a purge (this process's or another's, which counted it) took it
  // first, or when the delete failed (the lease runs out and the row is
  // sent again).
  [[nodiscard]] bool Answered(int64_t id);
  // Empties the file; answers how many rows it removed.
  int64_t Purge();
  // Whether a row this process wrote is still in the file.
  [[nodiscard]] bool HasOwnRowsLeft();
  // The file's totals; false when there is no file to read.
  [[nodiscard]] bool Totals(OutboxStats* stats);

  // Bodies that had nowhere to go: counted, reported with the outbox's lines.
  void CountNoOutbox(uint64_t rows) { m_noOutbox.Add(rows); }
  // The exit's write: `staged` in one transaction within a short busy wait,
  // then this process's leases freed and the store's drops reported. A
  // thread left running at the bound may hold the store: then the staged
  // rows are lost (logged) and the file stays as it is.
  void WriteAtStop(const std::vector<OutboxRow>& staged);
  void ReportDrops();
  void Report();

  // For tests: as after a fresh start (the path is found again).
  void ResetForTest();

 private:
  enum State : int { kUnknown = -1, kOff = 0, kOn = 1 };

  COutboxStore* Store(bool create) REQUIRES(m_storeMutex);
  // Counts the rows the store dropped (age, bounds) since the last look.
  void NoteStoreDrops() REQUIRES(m_storeMutex);
  void LostAtStop(CDropTally* tally, size_t rows);

  CDeliveryCounters* const m_counters;

  runtime::Mutex m_pathMutex;            // finding m_path once
  std::atomic<int> m_enabled{kUnknown};  // a State
  // Written under m_pathMutex before m_enabled publishes kOn, read after.
  std::string m_path;
  OutboxLimits m_limits;

  runtime::Mutex m_storeMutex;  // m_store and its file
  std::unique_ptr<COutboxStore> m_store GUARDED_BY(m_storeMutex);
  int64_t m_lastWrittenId GUARDED_BY(m_storeMutex) = 0;   // the newest row this process wrote
  uint64_t m_storeAgedSeen GUARDED_BY(m_storeMutex) = 0;  // the store's drop counts already counted
  uint64_t m_storeEvictedSeen GUARDED_BY(m_storeMutex) = 0;

  CDropTally m_unwritable{"CUsageDelivery", "usage events not kept: the outbox cannot be written"};
  CDropTally m_noOutbox{"CUsageDelivery", "usage events not sent and no outbox to keep them"};
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_DELIVERY_USAGEOUTBOX_H_
