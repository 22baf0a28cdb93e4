#ifndef THREADPOOL_PRIORITYINNERTASK_H_
#define THREADPOOL_PRIORITYINNERTASK_H_

#include <cstdint>
#include <string>

#include "ThreadPool/InnerTask.h"

namespace comm_methodlib {

// A queue entry of the pool: owns one task and its queueing priority
// (1 goes to the front of the group queue, anything else to the back).
// Every operation tolerates a null task. The pool's queues hold entries by
// value; moving one passes the task on and leaves the source empty.
class CPriorityInnerTask {
 public:
  CPriorityInnerTask(CInnerTask* task, int32_t priority);
  CPriorityInnerTask(CPriorityInnerTask&& other) noexcept;
  // Deletes the task held so far, then takes the other's.
  CPriorityInnerTask& operator=(CPriorityInnerTask&& other) noexcept;

  virtual void Exec();
  virtual void Discard();
  virtual ~CPriorityInnerTask();

  // The task's routing name: its TaskParam name, or, when that is empty, the
  // type name of its most derived class. Requires a task.
  std::string GetName() const;

  int32_t GetPriority() const { return m_priority; }
  CInnerTask* GetTask() const { return m_task; }

  CPriorityInnerTask(const CPriorityInnerTask&) = delete;
  CPriorityInnerTask& operator=(const CPriorityInnerTask&) = delete;

 private:
  CInnerTask* m_task;  // owned
  int32_t m_priority;
};

}  // namespace comm_methodlib

#endif  // THREADPOOL_PRIORITYINNERTASK_H_
