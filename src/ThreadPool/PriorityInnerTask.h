#ifndef THREADPOOL_PRIORITYINNERTASK_H_
#define THREADPOOL_PRIORITYINNERTASK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ThreadPool/InnerTask.h"

namespace comm_methodlib {

// A queue entry of the pool: owns one task and its queueing priority
// (1 goes to the front of the group queue, anything else to the back).
// Every operation tolerates a null task. The pool's queues hold entries by
// value; moving one passes the task on and leaves the source empty.
class CPriorityInnerTask {
 public:
  // Takes ownership of `task` (may be null).
  CPriorityInnerTask(CInnerTask* task, int32_t priority);
  CPriorityInnerTask(CPriorityInnerTask&& other) noexcept = default;
  // Deletes the task held so far, then takes the other's.
  CPriorityInnerTask& operator=(CPriorityInnerTask&& other) noexcept = default;

  virtual void Exec();
  virtual void Discard();
  virtual ~CPriorityInnerTask() = default;

  // The task's routing name: its TaskParam name, or, when that is empty, the
  // type name of its most derived class. Requires a task. The view is valid
  // while the task lives.
  std::string_view RoutingName() const;
  std::string GetName() const { return std::string(RoutingName()); }

  // The number of the routing name in the pool's CRouteTable, given once
  // when the entry is registered (kNoRoute until then): the pool routes by
  // it, not by the name.
  static constexpr uint32_t kNoRoute = UINT32_MAX;
  uint32_t Route() const { return m_route; }
  void SetRoute(uint32_t route) { m_route = route; }

  int32_t GetPriority() const { return m_priority; }
  CInnerTask* GetTask() const { return m_task.get(); }

  CPriorityInnerTask(const CPriorityInnerTask&) = delete;
  CPriorityInnerTask& operator=(const CPriorityInnerTask&) = delete;

 private:
  std::unique_ptr<CInnerTask> m_task;
  int32_t m_priority;
  uint32_t m_route = kNoRoute;
};

}  // namespace comm_methodlib

#endif  // THREADPOOL_PRIORITYINNERTASK_H_
