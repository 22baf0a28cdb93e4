#ifndef THREADPOOL_TASKPARAM_H_
#define THREADPOOL_TASKPARAM_H_

#include <cstdint>
#include <string>

namespace comm_methodlib {

// Settings every task carries. The routing name picks the worker group; the
// first task of a name also fixes the group's thread count and steal setting.
struct TaskParam {
  int32_t threadCount = 1;    // threads of a group this task creates; <= 0: none
  bool stealable = false;     // surplus threads may run the group's entries
  std::string name;           // routing name; empty: route by the task's class
  int32_t queueLimit = 10000;  // accepted while the group queue holds <= this; < 0: unbounded
};

}  // namespace comm_methodlib

#endif  // THREADPOOL_TASKPARAM_H_
