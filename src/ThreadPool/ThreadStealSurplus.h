#ifndef THREADPOOL_THREADSTEALSURPLUS_H_
#define THREADPOOL_THREADSTEALSURPLUS_H_

#include <atomic>
#include <chrono>

#include <boost/thread/thread.hpp>

namespace comm_methodlib {

class CStealModelState;

// A spare thread bound to no group: it runs entries from the front of every
// stealable group, one per group and pass. After a pass that found nothing
// it sleeps until a stealable group gets work (CStealSignal), so an idle pool
// costs no wake-ups.
class CThreadStealSurplus {
 public:
  // Starts the thread; throws boost::thread_resource_error when it cannot.
  // Bound to the pool's state, not to the pool object, so that an abandoned
  // thread never reaches the object the singleton frees.
  explicit CThreadStealSurplus(CStealModelState* state);
  // The thread must have ended.
  ~CThreadStealSurplus();

  void Run();

  // Stop: the thread keeps stealing until a pass finds nothing, then returns.
  void RequestStop();
  bool JoinUntil(std::chrono::steady_clock::time_point deadline);
  void Detach();

  CThreadStealSurplus(const CThreadStealSurplus&) = delete;
  CThreadStealSurplus& operator=(const CThreadStealSurplus&) = delete;

 private:
  CStealModelState* m_pool;  // not owned
  boost::thread m_thread;
  std::atomic<bool> m_stop;
};

}  // namespace comm_methodlib

#endif  // THREADPOOL_THREADSTEALSURPLUS_H_
