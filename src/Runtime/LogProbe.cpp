#include "Runtime/LogProbe.h"

#include <atomic>
#include <chrono>
#include <memory>

#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/spi/hierarchyeventlistener.h>
#include <log4cxx/spi/loggerrepository.h>

#include "Runtime/ExitSequence.h"
#include "Runtime/Mutex.h"
#include "Runtime/ProcessFork.h"

namespace comm_methodlib {
namespace runtime {
namespace {

const std::chrono::milliseconds kRecheck(100);

// log4cxx tells its listeners of every appender added to a logger (of no
// removal): a "no" is kept until the next one.
class AppenderAddedListener : public log4cxx::spi::HierarchyEventListener {
 public:
  explicit AppenderAddedListener(std::atomic<uint64_t>* added) : m_added(added) {}
  void addAppenderEvent(const log4cxx::Logger*, const log4cxx::Appender*) override {
    m_added->fetch_add(1, std::memory_order_acq_rel);
  }
  void removeAppenderEvent(const log4cxx::Logger*, const log4cxx::Appender*) override {}

  // log4cxx's runtime type information, which nothing asks of a listener.
  const log4cxx::helpers::Class& getClass() const override { return log4cxx::helpers::Object::getStaticClass(); }
  bool instanceof (const log4cxx::helpers::Class& c) const override { return &c == &getClass(); }
  const void* cast(const log4cxx::helpers::Class& c) const override {
    return instanceof (c) ? static_cast<const log4cxx::helpers::Object*>(this) : nullptr;
  }

 private:
  std::atomic<uint64_t>* m_added;
};

struct State {
  // Held, so it outlives log4cxx's own statics for threads still asking at exit.
  log4cxx::spi::LoggerRepositoryPtr repository;
  std::atomic<uint64_t> added{0};
  std::atomic<int64_t> yesUntilNs{0};  // steady clock: no need to ask before
  std::atomic<uint64_t> noAt{0};       // added + 1 when the last "no" was found; 0: none
  Mutex asking;                        // held across a fork: no thread is asking then
};

// The state once made: the fork handlers, registered when the library
// loads (a first use under a lock that a fork waits for must not call
// pthread_atfork), hold its lock only when it exists.
std::atomic<State*> g_state{nullptr};

// Taken here and released in the other handler, and only when the state
// exists: the analysis cannot follow either.
void HoldForFork() NO_THREAD_SAFETY_ANALYSIS {
  if (State* s = g_state.load(std::memory_order_acquire)) s->asking.Lock();
}
void ReleaseAfterFork() NO_THREAD_SAFETY_ANALYSIS {
  if (State* s = g_state.load(std::memory_order_acquire)) s->asking.Unlock();
}
const bool g_forkSafe = (CProcessFork::AddHandlers(&HoldForFork, &ReleaseAfterFork, &ReleaseAfterFork), true);

State& TheState() {
  // Never destroyed: asked by threads still running at exit. Made first by
  // the pool's creation, under its first-use lock, which a fork waits for.
  static State* const state = [] {
    (void)g_forkSafe;
    State* s = new State;
    s->repository = log4cxx::LogManager::getLoggerRepository();
    s->repository->addHierarchyEventListener(std::make_shared<AppenderAddedListener>(&s->added));
    g_state.store(s, std::memory_order_release);
    return s;
  }();
  return *state;
}

bool AnyAppender(const log4cxx::spi::LoggerRepository& repository) {
  if (!repository.getRootLogger()->getAllAppenders().empty()) return true;
  for (const log4cxx::LoggerPtr& logger : repository.getCurrentLoggers()) {
    if (!logger->getAllAppenders().empty()) return true;
  }
  return false;
}

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool LogProbe::InfoMayBeWritten() {
  if (CExitSequence::Finished()) return false;
  State& s = TheState();
  // The count is read before the loggers are, so an appender added
  // meanwhile is never missed.
  const uint64_t key = s.added.load(std::memory_order_acquire) + 1;
  if (key == s.noAt.load(std::memory_order_acquire)) return false;
  if (s.repository->isDisabled(log4cxx::Level::INFO_INT)) return false;
  const int64_t now = SteadyNowNs();
  if (now < s.yesUntilNs.load(std::memory_order_relaxed)) return true;
  bool any = false;
  try {
    MutexLock lock(&s.asking);
    any = AnyAppender(*s.repository);
  } catch (...) {
    return true;  // out of memory: let the logger decide
  }
  if (!any) {
    s.noAt.store(key, std::memory_order_release);
    return false;
  }
  s.yesUntilNs.store(now + std::chrono::nanoseconds(kRecheck).count(), std::memory_order_relaxed);
  return true;
}

uint64_t LogProbe::AppendersAdded() { return TheState().added.load(std::memory_order_acquire); }

}  // namespace runtime
}  // namespace comm_methodlib
