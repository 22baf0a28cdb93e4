#ifndef EVENTUPLOAD_DELIVERY_DROPTALLY_H_
#define EVENTUPLOAD_DELIVERY_DROPTALLY_H_

#include <atomic>
#include <cstdint>

namespace comm_methodlib {

// Counts events lost for one reason and reports them in ERROR lines, at
// most one a second, each with the events since the line before and the
// total. Report writes the rest at once, so that the last line (at exit, or
// when a burst is over) accounts for every drop: the lines add up to the
// total.
//
// Threading: Add and Report are safe from any thread at any time, also
// during process exit (the counters are trivially destructible atomics).
class CDropTally {
 public:
  // `what` names the loss in the line: "[2.0][<where>] <what>: N dropped
  // since the last line (T in all)". A literal, kept for the process's life.
  constexpr CDropTally(const char* where, const char* what) : m_where(where), m_what(what) {}

  // Counts `count` drops; logs when a second has passed since the last line.
  void Add(uint64_t count);
  // Counts them without a line, for callers that must not block (a pool
  // task's Discard); a later Add, ReportIfDue or Report writes them.
  void Count(uint64_t count) { m_total.fetch_add(count, std::memory_order_relaxed); }
  // Logs the drops not yet reported, if any.
  void Report();
  // Logs them only when the last line is a second old or more.
  void ReportIfDue();

  uint64_t total() const { return m_total.load(std::memory_order_relaxed); }

 private:
  bool ClaimLine(bool force);
  void Line();

  const char* m_where;
  const char* m_what;
  std::atomic<uint64_t> m_total{0};
  std::atomic<uint64_t> m_reported{0};
  std::atomic<int64_t> m_lastLineNs{0};  // steady clock; 0: never
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_DELIVERY_DROPTALLY_H_
