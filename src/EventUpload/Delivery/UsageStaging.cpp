#include "EventUpload/Delivery/UsageStaging.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <iterator>
#include <utility>

namespace comm_methodlib {
namespace {

// The shard of the calling thread: threads are dealt out in turn, so that
// a few callers rarely share one.
size_t ThreadShard(size_t shards) {
  static std::atomic<size_t> next{0};
  thread_local const size_t mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine % shards;
}

}  // namespace

CUsageStaging::CUsageStaging(int64_t maxRows, int64_t maxBytes) : m_maxRows(maxRows), m_maxBytes(maxBytes) {}

void CUsageStaging::SetBounds(int64_t maxRows, int64_t maxBytes) {
  m_maxRows.store(maxRows, std::memory_order_relaxed);
  m_maxBytes.store(maxBytes, std::memory_order_relaxed);
}

// The outbox's clock: rows keep this stamp in the file.
int64_t CUsageStaging::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The bounds are reserved before the row goes in, so that no number of
// callers can pass them.
CUsageStaging::StageResult CUsageStaging::Stage(OutboxTarget target, std::string body, const std::string& key) {
  const int64_t size = static_cast<int64_t>(body.size());
  const int64_t maxBytes = m_maxBytes.load(std::memory_order_relaxed);
  if (size > maxBytes) {
    m_tooLarge.Count(1);
    return StageResult::kTooLarge;
  }
  const int64_t rows = m_rows.fetch_add(1, std::memory_order_relaxed) + 1;
  const int64_t bytes = m_bytes.fetch_add(size, std::memory_order_relaxed) + size;
  if (rows > m_maxRows.load(std::memory_order_relaxed) || bytes > maxBytes) {
    m_rows.fetch_sub(1, std::memory_order_relaxed);
    m_bytes.fetch_sub(size, std::memory_order_relaxed);
    m_full.Count(1);
    return StageResult::kFull;
  }
  try {
    // Copied into the pool here, on the staging thread; the caller's text
    // is freed where it was made.
    StagedRow row{m_order.fetch_add(1, std::memory_order_relaxed), target,
                  runtime::PooledString(body.data(), body.size()), runtime::PooledString(key.data(), key.size()),
                  NowMs()};
    int64_t none = 0;
    m_firstStagedMs.compare_exchange_strong(none, row.queuedAtMs, std::memory_order_relaxed);
    Shard& shard = m_shards[ThreadShard(kShards)];
    runtime::MutexLock lock(&shard.mutex);
    shard.rows.push_back(std::move(row));
  } catch (...) {
    // Out of memory: the reservation is given back, and the caller counts
    // the loss.
    m_rows.fetch_sub(1, std::memory_order_relaxed);
    m_bytes.fetch_sub(size, std::memory_order_relaxed);
    throw;
  }
  return StageResult::kStaged;
}

std::vector<OutboxRow> CUsageStaging::TakeAll() {
  StagedRows staged;
  m_firstStagedMs.store(0, std::memory_order_relaxed);
  for (Shard& shard : m_shards) {
    StagedRows rows;
    {
      runtime::MutexLock lock(&shard.mutex);
      rows.swap(shard.rows);
    }
    if (staged.empty()) {
      staged.swap(rows);
    } else {
      staged.insert(staged.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
  }
  std::sort(staged.begin(), staged.end(), [](const StagedRow& a, const StagedRow& b) { return a.order < b.order; });
  std::vector<OutboxRow> all;
  all.reserve(staged.size());
  int64_t bytes = 0;
  for (StagedRow& held : staged) {
    OutboxRow row;
    row.target = held.target;
    row.body.assign(held.body.data(), held.body.size());
    row.key.assign(held.key.data(), held.key.size());
    row.queuedAtMs = held.queuedAtMs;
    bytes += static_cast<int64_t>(row.body.size());
    all.push_back(std::move(row));
    held.body = runtime::PooledString();  // back to the pool as it goes
    held.key = runtime::PooledString();
  }
  m_rows.fetch_sub(static_cast<int64_t>(all.size()), std::memory_order_relaxed);
  m_bytes.fetch_sub(bytes, std::memory_order_relaxed);
  // What was taken was reserved first: the tallies never go below zero.
  assert(m_rows.load(std::memory_order_relaxed) >= 0 && m_bytes.load(std::memory_order_relaxed) >= 0);
  return all;
}

void CUsageStaging::ReportDrops() {
  m_tooLarge.ReportIfDue();
  m_full.ReportIfDue();
}

void CUsageStaging::Report() {
  m_tooLarge.Report();
  m_full.Report();
}

}  // namespace comm_methodlib
