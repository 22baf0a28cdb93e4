#ifndef RUNTIME_LOGPROBE_H_
#define RUNTIME_LOGPROBE_H_

#include <cstdint>

namespace comm_methodlib {
namespace runtime {

// What log4cxx itself answers about logging, for a caller that would
// otherwise build a costly record nobody reads. The base library's logger
// decides for itself what it writes; the probe only tells when nothing
// can be written at all, so a "yes" may still be dropped by the logger.
//
// Threading: safe from any thread; a fork child asks afresh.
class LogProbe {
 public:
  // False when log4cxx would write no INFO record of any logger now: its
  // repository's threshold is above INFO, or no logger has an appender,
  // or the library's exit sequence has run. An appender added counts at
  // once (log4cxx reports additions); after the last one goes, "yes" may
  // stay for up to 100 ms. log4cxx answers under its loggers' locks, which
  // it holds while an appender writes: asked at most every 100 ms once a
  // "yes" was found, so a thread making records does not wait on the
  // writer's every line. Otherwise costs no lock.
  static bool InfoMayBeWritten();

  // Appenders added to any logger so far, as log4cxx reported them; the
  // logging configuration has changed when this has.
  static uint64_t AppendersAdded();

  LogProbe() = delete;
};

}  // namespace runtime
}  // namespace comm_methodlib

#endif  // RUNTIME_LOGPROBE_H_
