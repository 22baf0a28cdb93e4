#include "ThreadPool/ThreadPoolStealModel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <log4cxx/level.h>

#include "Base/Settings.h"
#include "Common/Log.h"
#include "ThreadPool/StealModelState.h"

namespace comm_methodlib {

namespace {

// Namespace-scope, constant-initialised and trivially destructible: readable
// from any thread at any time, even after the pool and every other static is
// gone.
std::atomic<bool> g_stopping{false};
std::atomic<std::chrono::steady_clock::rep> g_stopDeadline{0};
// A state left to abandoned threads. Kept reachable on purpose, so that leak
// checkers do not report it; it is never freed.
std::atomic<CStealModelState*> g_abandonedState{nullptr};
std::atomic<CThreadPoolStealModel::StopHook> g_stopHook{nullptr};

const char kTimeoutVariable[] = "KORVEX_SHUTDOWN_TIMEOUT_MS";
const long long kDefaultTimeoutMs = 2000;
const long long kMaxTimeoutMs = 24LL * 60 * 60 * 1000;

std::chrono::milliseconds ShutdownTimeout() {
  const std::string setting = Base::Settings::Get(kTimeoutVariable);
  if (setting.empty()) return std::chrono::milliseconds(kDefaultTimeoutMs);
  const char* text = setting.c_str();
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 0 || value > kMaxTimeoutMs) {
    CML_LOG_ERROR("[2.0][CThreadPoolStealModel::Stop] invalid %s \"%s\", using %lld ms",
                  kTimeoutVariable, text, kDefaultTimeoutMs);
    return std::chrono::milliseconds(kDefaultTimeoutMs);
  }
  return std::chrono::milliseconds(value);
}

}  // namespace

// The part of the bound kept back from tasks: time for a task that gives up
// at the deadline to log and return before Stop stops waiting for it.
std::chrono::milliseconds Grace(std::chrono::milliseconds timeout) {
  return std::min(timeout / 4, std::chrono::milliseconds(250));
}

std::chrono::steady_clock::time_point BeginProcessStop() {
  const std::chrono::milliseconds timeout = ShutdownTimeout();
  const auto bound = std::chrono::steady_clock::now() + timeout;
  // The deadline is published before the flag, so whoever sees the flag
  // also sees its deadline.
  g_stopDeadline.store((bound - Grace(timeout)).time_since_epoch().count(),
                       std::memory_order_relaxed);
  g_stopping.store(true, std::memory_order_release);
  return bound;
}

bool StopDeadlinePassed() {
  return CThreadPoolStealModel::IsStopping() &&
         std::chrono::steady_clock::now() >= CThreadPoolStealModel::StopDeadline();
}

CThreadPoolStealModel::CThreadPoolStealModel() : m_state(new CStealModelState) {}

CThreadPoolStealModel::~CThreadPoolStealModel() {
  Stop();
  if (g_abandonedState.load(std::memory_order_acquire) != m_state) delete m_state;
}

void CThreadPoolStealModel::Start() { m_state->Start(); }

void CThreadPoolStealModel::AddTask(CInnerTask* task) { m_state->AddTask(task); }

void CThreadPoolStealModel::Stop() {
  if (!m_state->Stop()) g_abandonedState.store(m_state, std::memory_order_release);
  // Once, on the first thread whose Stop returns.
  if (StopHook hook = g_stopHook.exchange(nullptr, std::memory_order_acq_rel)) hook();
}

void CThreadPoolStealModel::SetStopHook(StopHook hook) { g_stopHook.store(hook, std::memory_order_release); }

bool CThreadPoolStealModel::IsStopping() { return g_stopping.load(std::memory_order_acquire); }

std::chrono::steady_clock::time_point CThreadPoolStealModel::StopDeadline() {
  return std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(g_stopDeadline.load(std::memory_order_relaxed)));
}

}  // namespace comm_methodlib

namespace {

// Creates the logger and the log4cxx objects it uses before the pool's own
// statics exist. Statics are destroyed in the reverse order of their
// creation, so these outlive the pool and the pool's stop can still log.
bool PrepareLogging() {
  Base::CSingleton<Base::details::CLog>::Instance();
  log4cxx::Level::getInfo();
  log4cxx::Level::getError();
  return true;
}

}  // namespace

template <>
comm_methodlib::CThreadPoolStealModel&
Base::CSingleton<comm_methodlib::CThreadPoolStealModel>::Instance() {
  using T = comm_methodlib::CThreadPoolStealModel;
  static const bool s_loggingFirst = PrepareLogging();
  static details::SingletonHolder<T> s_instance;
  static boost::mutex mutex;
  (void)s_loggingFirst;

  if (T* p = s_instance.get()) return *p;

  boost::unique_lock<boost::mutex> lock(mutex);
  T* p = s_instance.get();
  if (p == nullptr) {
    p = new (std::nothrow) T;
    if (p == nullptr) throw std::bad_alloc();
    s_instance.reset(p);
  }
  return *p;
}
