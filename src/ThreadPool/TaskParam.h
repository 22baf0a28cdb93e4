#ifndef THREADPOOL_TASKPARAM_H_
#define THREADPOOL_TASKPARAM_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace comm_methodlib {

// Settings every task carries. The routing name picks the worker group; the
// first task of a name also fixes the group's thread count and steal setting.
struct TaskParam {
  int32_t threadCount = 1;     // threads of a group this task creates; <= 0: none
  bool stealable = false;      // surplus threads may run the group's entries
  std::string name;            // routing name; empty: route by the task's class
  int32_t queueLimit = 10000;  // accepted while the group queue holds <= this; < 0: unbounded
};

// Whether a queue holding `queued` entries takes one more of a task with
// `queueLimit`. Compared unsigned after sign extension, so that any negative
// limit sets no bound. The dispatcher's queue and every group's use it.
inline bool QueueAdmits(std::size_t queued, int32_t queueLimit) {
  return static_cast<uint64_t>(queued) <= static_cast<uint64_t>(static_cast<int64_t>(queueLimit));
}

}  // namespace comm_methodlib

#endif  // THREADPOOL_TASKPARAM_H_
