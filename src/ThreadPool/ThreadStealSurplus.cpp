#include "ThreadPool/ThreadStealSurplus.h"

#include <boost/thread/locks.hpp>

#include "ThreadPool/StealModelState.h"

namespace comm_methodlib {

namespace {
const boost::posix_time::milliseconds kIdlePass(100);
}  // namespace

CThreadStealSurplus::CThreadStealSurplus(CStealModelState* state) : m_pool(state), m_stop(false) {
  // Started here, not in the initialiser list: m_thread precedes the members
  // the thread uses.
  m_thread = boost::thread(&CThreadStealSurplus::Run, this);
}

CThreadStealSurplus::~CThreadStealSurplus() {}

void CThreadStealSurplus::Run() {
  for (;;) {
    if (m_stop.load(std::memory_order_acquire) && StopDeadlinePassed()) return;
    const bool worked = m_pool->StealOnce();
    if (m_stop.load(std::memory_order_acquire)) {
      if (!worked) return;  // stopping: help drain, end once nothing is left
      continue;
    }
    if (worked) continue;
    boost::unique_lock<boost::mutex> lock(m_mutex);
    if (m_stop.load(std::memory_order_acquire)) continue;
    m_cond.timed_wait(lock, kIdlePass);
  }
}

void CThreadStealSurplus::RequestStop() {
  {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_stop.store(true, std::memory_order_release);
  }
  m_cond.notify_all();
}

bool CThreadStealSurplus::JoinUntil(std::chrono::steady_clock::time_point deadline) {
  return JoinThreadUntil(m_thread, deadline);
}

void CThreadStealSurplus::Detach() {
  if (m_thread.joinable()) m_thread.detach();
}

}  // namespace comm_methodlib
