#ifndef THREADPOOL_STEALSIGNAL_H_
#define THREADPOOL_STEALSIGNAL_H_

#include <cstddef>
#include <cstdint>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/lock_types.hpp>
#include <boost/thread/mutex.hpp>

#include "Runtime/Mutex.h"

namespace comm_methodlib {

// The pool's boost mutex, known to the thread-safety analysis; its scoped
// lock is the one boost's condition variable waits with.
using BoostMutex = runtime::BasicMutex<boost::mutex>;
using BoostMutexLock = runtime::BasicMutexLock<BoostMutex, boost::unique_lock<boost::mutex>>;

// Tells the surplus threads that a stealable group got work. They sleep
// without a timeout, so an idle pool wakes nobody, and work arriving on a
// stealable group is taken up at once rather than at the next poll.
//
// A sleeper reads the generation before its pass over the groups and waits
// only while it is unchanged, so work queued during the pass is never
// missed. All operations are thread-safe; the lock is held only inside them.
class CStealSignal {
 public:
  CStealSignal();

  uint64_t Generation();
  // Blocks while the generation is still `seen`.
  void WaitPast(uint64_t seen);
  // `count` new entries: a new generation, and that many sleepers woken.
  void Notify(std::size_t count);
  // A new generation and every sleeper woken (for stopping).
  void NotifyAll();

  CStealSignal(const CStealSignal&) = delete;
  CStealSignal& operator=(const CStealSignal&) = delete;

 private:
  BoostMutex m_mutex;
  boost::condition_variable m_cond;
  uint64_t m_generation GUARDED_BY(m_mutex);
  std::size_t m_sleepers GUARDED_BY(m_mutex);
};

}  // namespace comm_methodlib

#endif  // THREADPOOL_STEALSIGNAL_H_
