/*
 * Points each task at its own settings record and gives both optional hooks empty bodies.
 */
#include "ThreadPool/InnerTask.h"

namespace comm_methodlib {

CInnerTask::CInnerTask(const std::string& name) : m_param(&m_paramStorage) { m_param->name = name; }

CInnerTask::~CInnerTask() {}

void CInnerTask::Discard() {}

void CInnerTask::Prepare() {}

}  // namespace comm_methodlib
