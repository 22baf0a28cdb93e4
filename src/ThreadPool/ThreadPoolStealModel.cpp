#include "ThreadPool/ThreadPoolStealModel.h"

#include <atomic>

#include <log4cxx/level.h>

#include "Common/FirstUseLocks.h"
#include "Runtime/ExitSequence.h"
#include "Runtime/Log.h"
#include "Runtime/LogProbe.h"
#include "Runtime/ProcessFork.h"
#include "ThreadPool/ProcessStop.h"
#include "ThreadPool/StealModelState.h"
#include "ThreadPool/ThreadStealWork.h"

namespace comm_methodlib {

namespace {

// A state left to abandoned threads. Kept reachable on purpose, so that leak
// checkers do not report it; it is never freed.
std::atomic<CStealModelState*> g_abandonedState{nullptr};
std::atomic<CThreadPoolStealModel::StopHook> g_stopHook{nullptr};

}  // namespace

CThreadPoolStealModel::CThreadPoolStealModel()
    : m_state(new CStealModelState), m_started(false), m_startPending(false) {}

CThreadPoolStealModel::~CThreadPoolStealModel() {
  Stop();
  // Abandoned threads still use it; g_abandonedState keeps it reachable.
  if (g_abandonedState.load(std::memory_order_acquire) == m_state.get()) (void)m_state.release();
}

void CThreadPoolStealModel::Start() {
  m_started.store(true, std::memory_order_relaxed);
  m_startPending.store(false, std::memory_order_relaxed);
  m_state->Start();
}

void CThreadPoolStealModel::AddTask(CInnerTask* task) {
  if (m_startPending.load(std::memory_order_relaxed) && m_startPending.exchange(false, std::memory_order_relaxed)) {
    m_state->Start();
  }
  // Logging configured since the pool started registered its close at exit
  // after the pool's stop: the stop must run first again.
  runtime::CExitSequence::KeepAheadOfLogging();
  m_state->AddTask(task);
}

void CThreadPoolStealModel::RenewAfterFork() {
  // Allocation is safe here: the C library's allocator is reset for the
  // child. Nothing of the old state is touched.
  CStealModelState* parent = m_state.release();
  m_state.reset(new CStealModelState(parent));
  m_startPending.store(m_started.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void CThreadPoolStealModel::Stop() {
  if (!m_state->Stop()) g_abandonedState.store(m_state.get(), std::memory_order_release);
  // Once, on the first thread whose Stop returns.
  if (StopHook hook = g_stopHook.exchange(nullptr, std::memory_order_acq_rel)) hook();
}

void CThreadPoolStealModel::SetStopHook(StopHook hook) {
  g_stopHook.store(hook, std::memory_order_release);
  CStealModelState::SetLogLeftovers(hook == nullptr);
}

bool CThreadPoolStealModel::IsStopping() { return ProcessStopping(); }

std::chrono::steady_clock::time_point CThreadPoolStealModel::StopDeadline() { return ProcessStopDeadline(); }

void CThreadPoolStealModel::PrepareNext() { CThreadStealWork::PrepareNextOfThisThread(); }

bool CThreadPoolStealModel::WaitUntil(std::chrono::steady_clock::time_point when) {
  return CThreadStealWork::WaitOnThisThread(when);
}

}  // namespace comm_methodlib

namespace {

// The pool's stop at exit. The pool itself is never destroyed: threads that
// call AddTask during or after exit find it stopped and their tasks are
// discarded.
void StopAtExit() { Base::CSingleton<comm_methodlib::CThreadPoolStealModel>::Instance().Stop(); }

// The logger and the log4cxx objects it uses exist before the pool, and
// the pool's stop is registered after them: it runs first at exit, while it
// can still log.
void PrepareLogging() {
  Base::CSingleton<Base::details::CLog>::Instance();
  log4cxx::Level::getInfo();
  log4cxx::Level::getError();
  // The log probe's first question makes log4cxx's repository and its
  // listener: made here, under the pool's first-use lock that a fork waits
  // for, no upload thread makes them while another thread forks.
  comm_methodlib::runtime::LogProbe::InfoMayBeWritten();
}

// The pool once made; constant-initialised, so that the fork handlers,
// registered when the library loads, can ask before anything else ran.
std::atomic<comm_methodlib::CThreadPoolStealModel*> g_pool{nullptr};

void RenewInChild() {
  if (comm_methodlib::CThreadPoolStealModel* pool = g_pool.load(std::memory_order_acquire)) pool->RenewAfterFork();
}

// Registered when the library loads: registering from the first use would
// call pthread_atfork under the first-use locks that a fork waits for.
const bool g_renewsInChild =
    (comm_methodlib::runtime::CProcessFork::AddHandlers(nullptr, nullptr, &RenewInChild), true);

}  // namespace

template <>
comm_methodlib::CThreadPoolStealModel& Base::CSingleton<comm_methodlib::CThreadPoolStealModel>::Instance() {
  (void)g_renewsInChild;
  return comm_methodlib::CreateOnce(
      g_pool, comm_methodlib::FirstUse::kPool, +[]() -> comm_methodlib::CThreadPoolStealModel* {
        PrepareLogging();
        comm_methodlib::CThreadPoolStealModel* pool = Create();
        comm_methodlib::runtime::CExitSequence::AddStopHook(&StopAtExit);
        return pool;
      });
}
