#include "ThreadPool/PriorityInnerTask.h"

#include <typeinfo>

namespace comm_methodlib {

CPriorityInnerTask::CPriorityInnerTask(CInnerTask* task, int32_t priority) : m_task(task), m_priority(priority) {}

void CPriorityInnerTask::Exec() {
  if (m_task != nullptr) m_task->Exec();
}

void CPriorityInnerTask::Discard() {
  if (m_task != nullptr) m_task->Discard();
}

std::string_view CPriorityInnerTask::RoutingName() const {
  const std::string& name = m_task->GetParam().name;
  if (!name.empty()) return name;
  // The mangled name of the most derived class: stable for the process and
  // distinct between classes. Bound first: typeid of a call expression
  // draws a warning.
  const CInnerTask& task = *m_task;
  return typeid(task).name();
}

}  // namespace comm_methodlib
