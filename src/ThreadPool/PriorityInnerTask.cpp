#include "ThreadPool/PriorityInnerTask.h"

#include <typeinfo>

namespace comm_methodlib {

CPriorityInnerTask::CPriorityInnerTask(CInnerTask* task, int32_t priority)
    : m_task(task), m_priority(priority) {}

CPriorityInnerTask::CPriorityInnerTask(CPriorityInnerTask&& other) noexcept
    : m_task(other.m_task), m_priority(other.m_priority) {
  other.m_task = nullptr;
}

CPriorityInnerTask& CPriorityInnerTask::operator=(CPriorityInnerTask&& other) noexcept {
  if (this != &other) {
    delete m_task;
    m_task = other.m_task;
    m_priority = other.m_priority;
    other.m_task = nullptr;
  }
  return *this;
}

void CPriorityInnerTask::Exec() {
  if (m_task != nullptr) m_task->Exec();
}

void CPriorityInnerTask::Discard() {
  if (m_task != nullptr) m_task->Discard();
}

CPriorityInnerTask::~CPriorityInnerTask() {
  delete m_task;
  m_task = nullptr;
}

std::string CPriorityInnerTask::GetName() const {
  const std::string& name = m_task->GetParam().name;
  if (!name.empty()) return name;
  // The mangled name of the most derived class: stable for the process and
  // distinct between classes.
  return typeid(*m_task).name();
}

}  // namespace comm_methodlib
