#include "ThreadPool/InnerTask.h"

namespace comm_methodlib {

CInnerTask::CInnerTask(const std::string& name) : m_param(new TaskParam) {
  m_param->name = name;
}

CInnerTask::~CInnerTask() { delete m_param; }

void CInnerTask::Discard() {}

}  // namespace comm_methodlib
