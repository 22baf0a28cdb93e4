#include "ThreadPool/ThreadStealSurplus.h"

#include "ThreadPool/PoolThread.h"
#include "ThreadPool/ProcessStop.h"
#include "ThreadPool/StealModelState.h"

namespace comm_methodlib {

CThreadStealSurplus::CThreadStealSurplus(CStealModelState* state) : m_pool(state), m_stop(false) {
  // Started here, not in the initialiser list: m_thread precedes the members
  // the thread uses.
  m_thread = boost::thread(PoolThreadAttributes(), [this] { Run(); });
}

CThreadStealSurplus::~CThreadStealSurplus() {}

void CThreadStealSurplus::Run() {
  for (;;) {
    if (m_stop.load(std::memory_order_acquire) && StopDeadlinePassed()) return;
    const uint64_t seen = m_pool->Signal().Generation();
    const bool worked = m_pool->StealOnce();
    if (m_stop.load(std::memory_order_acquire)) {
      if (!worked) return;  // stopping: help drain, end once nothing is left
      continue;
    }
    if (worked) continue;
    m_pool->Signal().WaitPast(seen);
  }
}

void CThreadStealSurplus::RequestStop() {
  m_stop.store(true, std::memory_order_release);
  m_pool->Signal().NotifyAll();  // a new generation: no sleeper misses the flag
}

bool CThreadStealSurplus::JoinUntil(std::chrono::steady_clock::time_point deadline) {
  return JoinThreadUntil(m_thread, deadline);
}

void CThreadStealSurplus::Detach() {
  if (m_thread.joinable()) m_thread.detach();
}

}  // namespace comm_methodlib
