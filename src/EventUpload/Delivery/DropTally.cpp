#include "EventUpload/Delivery/DropTally.h"

#include <chrono>

#include "Runtime/Log.h"

namespace comm_methodlib {
namespace {

const int64_t kIntervalNs = 1000000000;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void CDropTally::Add(uint64_t count) {
  if (count == 0) return;
  m_total.fetch_add(count, std::memory_order_relaxed);
  if (ClaimLine(false)) Line();
}

void CDropTally::Report() {
  if (m_reported.load(std::memory_order_relaxed) == m_total.load(std::memory_order_relaxed)) return;
  if (ClaimLine(true)) Line();
}

void CDropTally::ReportIfDue() {
  if (m_reported.load(std::memory_order_relaxed) == m_total.load(std::memory_order_relaxed)) return;
  if (ClaimLine(false)) Line();
}

// At most one caller per interval (any caller when forced) writes a line.
bool CDropTally::ClaimLine(bool force) {
  const int64_t now = SteadyNs();
  int64_t last = m_lastLineNs.load(std::memory_order_relaxed);
  if (!force && last != 0 && now - last < kIntervalNs) return false;
  return m_lastLineNs.compare_exchange_strong(last, now, std::memory_order_relaxed) || force;
}

// The drops since the last line are those between what was reported and
// the total now; moving the mark only forward lets two lines never count
// the same drop twice.
void CDropTally::Line() {
  const uint64_t total = m_total.load(std::memory_order_relaxed);
  uint64_t before = m_reported.load(std::memory_order_relaxed);
  do {
    if (total <= before) return;  // a later line took them
  } while (!m_reported.compare_exchange_weak(before, total, std::memory_order_relaxed));
  CML_LOG_ERROR("[2.0][%s] %s: %llu dropped since the last line (%llu in all)", m_where, m_what,
                static_cast<unsigned long long>(total - before), static_cast<unsigned long long>(total));
}

}  // namespace comm_methodlib
