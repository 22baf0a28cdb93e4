/*
 * Wakes sleepers through a counter kept under one mutex: notifiers raise it before signalling, so
 * a late waiter returns without blocking.
 */
#include "ThreadPool/StealSignal.h"

#include <boost/thread/locks.hpp>

namespace comm_methodlib {

CStealSignal::CStealSignal() : m_generation(0), m_sleepers(0) {}

uint64_t CStealSignal::Generation() {
  BoostMutexLock lock(&m_mutex);
  return m_generation;
}

void CStealSignal::WaitPast(uint64_t seen) {
  BoostMutexLock lock(&m_mutex);
  ++m_sleepers;
  while (m_generation == seen) m_cond.wait(lock.native());
  --m_sleepers;
}

void CStealSignal::Notify(std::size_t count) {
  std::size_t wake = 0;
  {
    BoostMutexLock lock(&m_mutex);
    ++m_generation;
    // Five entries with two sleepers give two wake-ups; with no sleepers, the raised generation
    // alone carries the news.
    wake = count < m_sleepers ? count : m_sleepers;
  }
  for (std::size_t i = 0; i < wake; ++i) m_cond.notify_one();
}

void CStealSignal::NotifyAll() {
  {
    BoostMutexLock lock(&m_mutex);
    ++m_generation;
  }
  m_cond.notify_all();
}

}  // namespace comm_methodlib
