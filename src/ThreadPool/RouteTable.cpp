/*
 * Numbers names by linear search, first over the published slots without a lock, then over the
 * whole list under the mutex.
 */
#include "ThreadPool/RouteTable.h"

#include <cassert>

namespace comm_methodlib {

uint32_t CRouteTable::IdOf(std::string_view name) {
  const std::size_t published = m_published.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < published; ++i) {
    if (*m_fast[i].load(std::memory_order_relaxed) == name) return static_cast<uint32_t>(i);
  }
  return SlowIdOf(name);
}

uint32_t CRouteTable::SlowIdOf(std::string_view name) {
  runtime::MutexLock lock(&m_mutex);
  // Starts again from 0: another thread may have added the name since the lock-free scan, and a
  // second entry would split its route.
  for (std::size_t i = 0; i < m_names.size(); ++i) {
    if (*m_names[i] == name) return static_cast<uint32_t>(i);
  }
  // Held by pointer, so the addresses in m_fast survive the vector's growth.
  m_names.push_back(std::make_unique<const std::string>(name));
  const std::size_t id = m_names.size() - 1;
  if (id < kFastNames) {
    // Only this lock's holder publishes: the slots fill in order.
    assert(m_published.load(std::memory_order_relaxed) == id);
    m_fast[id].store(m_names[id].get(), std::memory_order_relaxed);
    m_published.store(id + 1, std::memory_order_release);
  }
  return static_cast<uint32_t>(id);
}

}  // namespace comm_methodlib
