#ifndef EVENTUPLOAD_DELIVERY_USAGESTAGING_H_
#define EVENTUPLOAD_DELIVERY_USAGESTAGING_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "EventUpload/Delivery/DropTally.h"
#include "EventUpload/Outbox/OutboxRow.h"
#include "Runtime/Mutex.h"
#include "Runtime/SharedPool.h"

namespace comm_methodlib {

// Bodies held in memory for the outbox until the upload thread (or the
// exit) writes them: in shards per calling thread, so that callers rarely
// wait on each other, and bounded in rows and bytes, so that no number of
// callers can pass the bounds. Knows neither the store nor the policy.
// What is held lives in the shared pool (runtime::SharedPool): the callers
// stage, and the upload thread frees.
//
// Threading: any thread, a pool task's Discard among them; never logs and
// never waits on disk. The tallies count refusals; their lines are written
// by ReportDrops (the upload thread) or Report (the exit).
class CUsageStaging {
 public:
  enum class StageResult {
    kStaged,    // held; TakeAll hands it out
    kTooLarge,  // larger than the byte bound on its own (counted)
    kFull,      // over a bound (counted)
  };

  CUsageStaging(int64_t maxRows, int64_t maxBytes);
  CUsageStaging(const CUsageStaging&) = delete;
  CUsageStaging& operator=(const CUsageStaging&) = delete;

  // The bounds reserve before a row goes in. Nothing may be staged while
  // they change (tests, at a reset).
  void SetBounds(int64_t maxRows, int64_t maxBytes);

  // Out of memory: throws std::bad_alloc, with nothing staged or reserved.
  [[nodiscard]] StageResult Stage(OutboxTarget target, std::string body, const std::string& key = std::string());
  // Every staged row, in the order staged, with id 0; the bounds are given
  // back. Rows staged meanwhile by other threads may follow in the next call.
  [[nodiscard]] std::vector<OutboxRow> TakeAll();

  int64_t rows() const { return m_rows.load(std::memory_order_relaxed); }
  int64_t bytes() const { return m_bytes.load(std::memory_order_relaxed); }
  // Wall clock (ms since 1970) of the oldest staged row; 0 when none.
  int64_t firstStagedMs() const { return m_firstStagedMs.load(std::memory_order_relaxed); }

  // A body refused elsewhere for the byte bound (the upload thread's own
  // write): counted with the staging's.
  void CountTooLarge() { m_tooLarge.Add(1); }
  void ReportDrops();
  void Report();

 private:
  // A row as held: an OutboxRow's fields, in the shared pool.
  struct StagedRow {
    uint64_t order;  // staging order, across shards
    OutboxTarget target;
    runtime::PooledString body;
    runtime::PooledString key;
    int64_t queuedAtMs;
  };
  using StagedRows = std::deque<StagedRow, runtime::SharedPoolAllocator<StagedRow>>;
  struct alignas(64) Shard {
    runtime::Mutex mutex;
    StagedRows rows GUARDED_BY(mutex);
  };
  static const size_t kShards = 8;

  static int64_t NowMs();

  std::atomic<int64_t> m_maxRows;
  std::atomic<int64_t> m_maxBytes;
  Shard m_shards[kShards];
  std::atomic<uint64_t> m_order{0};
  std::atomic<int64_t> m_rows{0};
  std::atomic<int64_t> m_bytes{0};
  std::atomic<int64_t> m_firstStagedMs{0};

  CDropTally m_tooLarge{"CUsageDelivery", "usage events larger than the outbox's byte bound"};
  CDropTally m_full{"CUsageDelivery", "usage outbox full, newest events"};
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_DELIVERY_USAGESTAGING_H_
