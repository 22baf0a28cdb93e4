#ifndef THREADPOOL_INNERTASK_H_
#define THREADPOOL_INNERTASK_H_

#include <string>

#include "ThreadPool/TaskParam.h"

namespace comm_methodlib {

// Base of every pool task. Derive, override Exec (and Discard to learn of a
// drop), create with new and hand to CThreadPoolStealModel::AddTask; the pool
// owns and deletes it from then on. Each task ends one way: Exec or Discard,
// then deletion (only a state abandoned at exit keeps its tasks). A derived constructor may change the
// settings in *m_param; nothing changes them afterwards.
class CInnerTask {
 public:
  explicit CInnerTask(const std::string& name = std::string());
  virtual ~CInnerTask();

  // The task's work, run once on a pool thread with no pool lock held.
  virtual void Exec() = 0;
  // Called instead of Exec when the task will not run: a queue (the
  // dispatcher's or the group's) is over the task's bound, or the pool is
  // stopping or dropped it at its deadline. Runs on the submitting thread,
  // the dispatcher (under the group's lock) or the stopping thread: return
  // quickly, never block, never call into the pool.
  virtual void Discard();
  // Work done ahead, while the task still waits in its group's queue: a
  // group thread whose own task waits (for a reply, say) offers it to the
  // entry next in line (CThreadPoolStealModel::PrepareNext). It may come
  // more than once or never, and Exec or Discard still follow. Runs under
  // the group's lock: return quickly, never block, never call into the pool.
  // Exceptions are swallowed.
  virtual void Prepare();

  const TaskParam& GetParam() const { return *m_param; }

  CInnerTask(const CInnerTask&) = delete;
  CInnerTask& operator=(const CInnerTask&) = delete;

 protected:
  TaskParam* m_param;  // never null while the task lives

 private:
  // The record m_param points to, kept inside the task: one allocation per
  // submitted task instead of two.
  TaskParam m_paramStorage;
};

}  // namespace comm_methodlib

#endif  // THREADPOOL_INNERTASK_H_
