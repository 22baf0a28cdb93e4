#include "EventUpload/Transport/TransportPrepareTask.h"

#include <atomic>
#include <new>

#include "Runtime/HttpClient.h"
#include "ThreadPool/ThreadPoolStealModel.h"

namespace comm_methodlib {

namespace {

// Constant-initialised: a fork child inherits it, and libcurl's set-up with it.
std::atomic<bool> g_queued{false};

}  // namespace

CTransportPrepareTask::CTransportPrepareTask() : CInnerTask("TransportPrepare") {
  m_param->threadCount = 0;  // run by the surplus threads only
  m_param->stealable = true;
}

void CTransportPrepareTask::Exec() { runtime::HttpClient::Prepare(); }

void CTransportPrepareTask::QueueOnce() {
  if (g_queued.load(std::memory_order_relaxed) || g_queued.exchange(true, std::memory_order_relaxed)) return;
  try {
    Base::CSingleton<CThreadPoolStealModel>::Instance().AddTask(new CTransportPrepareTask);
  } catch (const std::bad_alloc&) {
    // The first exchange does the set-up.
  }
}

}  // namespace comm_methodlib
