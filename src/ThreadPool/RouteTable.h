#ifndef THREADPOOL_ROUTETABLE_H_
#define THREADPOOL_ROUTETABLE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Runtime/Mutex.h"

namespace comm_methodlib {

// The routing names a pool has met, each with a small number of its own
// (from 0, in the order first met): an entry is given its name's number
// once, when it is registered, and is routed by that number from then on.
// Names are never removed, so a number stays its name's for the table's
// life.
//
// Threading: any thread. IdOf reads the first kFastNames names without a
// lock; a name met for the first time takes the table's lock.
class CRouteTable {
 public:
  CRouteTable() = default;
  CRouteTable(const CRouteTable&) = delete;
  CRouteTable& operator=(const CRouteTable&) = delete;

  uint32_t IdOf(std::string_view name);

 private:
  static const std::size_t kFastNames = 32;

  uint32_t SlowIdOf(std::string_view name);

  // Published in order: slot i is set before m_published becomes i + 1,
  // and never changes afterwards.
  std::atomic<const std::string*> m_fast[kFastNames] = {};
  std::atomic<std::size_t> m_published{0};
  runtime::Mutex m_mutex;
  std::vector<std::unique_ptr<const std::string>> m_names GUARDED_BY(m_mutex);  // index: the number
};

}  // namespace comm_methodlib

#endif  // THREADPOOL_ROUTETABLE_H_
