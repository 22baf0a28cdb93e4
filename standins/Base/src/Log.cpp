#include "Base/Log.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <utility>

#include "Platform.h"

#include <log4cxx/helpers/loglog.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>
#include <log4cxx/spi/hierarchyeventlistener.h>
#include <log4cxx/spi/loggerrepository.h>

#include "LogWriter.h"

template class Base::CSingleton<Base::details::CLog>;

namespace Base {
namespace details {
namespace {

// ASCII bytes mean the same in the locale's charset and in log4cxx's UTF-8
// LogString, so such a message needs no transcoding.
bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80u) == 0; });
}

}  // namespace

const char* const CLog::kLoggerName = "CommonMethodLib";

namespace {

// The logger once made: the fork handlers, registered when the library
// loads, never make it (a first use made under a lock that a fork waits
// for would otherwise call pthread_atfork while the fork holds the
// handlers' lock).
std::atomic<CLog*> g_log{nullptr};

// How long a record that is written at once waits for those before it, and
// Close for the queue.
const std::chrono::milliseconds kFlushBound(1000);

// How long an appender once found is taken to be there without asking
// log4cxx again. Asking takes the loggers' locks, which log4cxx holds while
// an appender writes: a thread making records would wait for the writer's
// every record. One removed costs at most this long of records made and
// then dropped (log4cxx tells its listeners of no removal).
const std::chrono::milliseconds kAppenderRecheck(100);

// log4cxx tells its listeners of every appender added to a logger: a "no"
// is kept until then.
class AppenderAddedListener : public log4cxx::spi::HierarchyEventListener {
 public:
  explicit AppenderAddedListener(std::atomic<uint64_t>* epoch) : m_epoch(epoch) {}
  void addAppenderEvent(const log4cxx::Logger*, const log4cxx::Appender*) override {
    m_epoch->fetch_add(1, std::memory_order_acq_rel);
  }
  void removeAppenderEvent(const log4cxx::Logger*, const log4cxx::Appender*) override {}

  // log4cxx's runtime type information, which nothing asks of a listener.
  const log4cxx::helpers::Class& getClass() const override { return log4cxx::helpers::Object::getStaticClass(); }
  bool instanceof (const log4cxx::helpers::Class& c) const override { return &c == &getClass(); }
  const void* cast(const log4cxx::helpers::Class& c) const override {
    return instanceof (c) ? static_cast<const log4cxx::helpers::Object*>(this) : nullptr;
  }

 private:
  std::atomic<uint64_t>* m_epoch;
};

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// INFO records go to the writer thread unless KORVEX_LOG_BACKGROUND is "0".
bool WritesInBackground() {
  const char* value = std::getenv("KORVEX_LOG_BACKGROUND");
  return value == nullptr || std::strcmp(value, "0") != 0;
}

// atexit is guaranteed for 32 registrations; leave the process most of them.
const int kMaxCloseRegistrations = 8;
std::atomic<int> g_closeRegistrations{0};

}  // namespace

CLog::CLog() : m_logger(log4cxx::Logger::getLogger(kLoggerName)), m_closed(false), m_inFlight(0), m_forking(false) {
  // After log4cxx's repository exists: logging then closes before it goes.
  CloseAtExit();
  // log4cxx makes each level in a function-local static on first use. Made
  // here, before a record is written, no two threads race to make one and
  // no fork finds one half made.
  log4cxx::Level::getInfo();
  log4cxx::Level::getError();
  m_logger->getLoggerRepository()->addHierarchyEventListener(std::make_shared<AppenderAddedListener>(&m_appenderEpoch));
  g_log.store(this, std::memory_order_release);
}

// atexit handlers run newest first: each registration closes logging
// before the log4cxx objects made until then are destroyed. Close is
// idempotent, so the earliest handler to run is the one that counts.
void CLog::CloseAtExit() {
  if (g_closeRegistrations.fetch_add(1) >= kMaxCloseRegistrations) return;
  std::atexit([] { Instance().Close(); });
}

// log4cxx's appenders hold locks while they write: a fork must not copy one
// held by a thread the child will not have. Records wait while a fork is
// under way, and the fork waits for those already being written.
void CLog::HoldRecordsForFork() {
  if (CLog* log = g_log.load(std::memory_order_acquire)) log->HoldForFork(true);
}
void CLog::ReleaseRecordsAfterFork() {
  if (CLog* log = g_log.load(std::memory_order_acquire)) log->HoldForFork(false);
}
const bool CLog::s_forkHandlers = (standins::AddForkHandlers(&CLog::HoldRecordsForFork, &CLog::ReleaseRecordsAfterFork,
                                                             &CLog::ReleaseRecordsAfterFork),
                                   true);

void CLog::HoldForFork(bool hold) {
  m_forking.store(hold);
  if (hold) waitForRecords();
}

void CLog::waitForRecords() {
  // Records in flight on threads that Windows ended at exit never finish.
  if (standins::OtherThreadsEnded()) return;
  for (int i = 0; i < 10000 && m_inFlight.load() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

CLog::~CLog() {}

void CLog::Info(const std::string& /*category*/, const std::string& message,
                const log4cxx::spi::LocationInfo& location) {
  emit(false, message, location);
}

void CLog::Error(const std::string& /*category*/, const std::string& message,
                 const log4cxx::spi::LocationInfo& location) {
  emit(true, message, location);
}

void CLog::enter() {
  // Sequentially consistent on both sides: either Close sees this record
  // under way and waits for it, or this record sees the logger closed. No
  // log4cxx object, not even a level, is touched outside the guard.
  m_inFlight.fetch_add(1);
  while (m_forking.load()) {
    m_inFlight.fetch_sub(1);
    std::this_thread::yield();
    m_inFlight.fetch_add(1);
  }
}

void CLog::leave() { m_inFlight.fetch_sub(1); }

void CLog::emit(bool error, const std::string& message, const log4cxx::spi::LocationInfo& location) {
  log4cxx::spi::LoggingEventPtr event;
  enter();
  if (!m_closed.load()) {
    const log4cxx::LevelPtr level = error ? log4cxx::Level::getError() : log4cxx::Level::getInfo();
    if (m_logger->isEnabledFor(level) && appenderSeen()) {
      try {
        event = makeEvent(level, message, location);
      } catch (...) {
        // Out of memory: the record is lost, the caller goes on.
      }
    }
  }
  leave();
  if (!event) return;
  try {
    CLogWriter& writer = CLogWriter::Instance(&CLog::writeRecord);
    if (error || !WritesInBackground()) {
      // Written before the call returns, after every record before it.
      writer.Flush(kFlushBound);
      write(m_logger, event);
    } else {
      writer.Push(m_logger, std::move(event));
    }
  } catch (...) {
    // Out of memory or threads: the record is lost, the caller goes on.
  }
}

log4cxx::spi::LoggingEventPtr CLog::makeEvent(const log4cxx::LevelPtr& level, const std::string& message,
                                              const log4cxx::spi::LocationInfo& location) const {
  // log4cxx transcodes a std::string from the locale charset one character
  // at a time; ASCII text skips that and is handed over as it is.
  log4cxx::spi::LoggingEventPtr event;
  if (IsAscii(message)) {
    event = std::make_shared<log4cxx::spi::LoggingEvent>(m_logger->getName(), level, message, location);
  } else {
    LOG4CXX_DECODE_CHAR(text, message);
    event = std::make_shared<log4cxx::spi::LoggingEvent>(m_logger->getName(), level, text, location);
  }
  // The event looks up the thread's diagnostic contexts when first asked;
  // asked here, they are this thread's even if the writer's thread writes it.
  log4cxx::LogString ndc;
  event->getNDC(ndc);
  event->getMDCCopy();
  return event;
}

void CLog::write(const log4cxx::LoggerPtr& logger, const log4cxx::spi::LoggingEventPtr& event) {
  enter();
  // Asked afresh: without an appender log4cxx would warn on stderr.
  if (!m_closed.load() && hasAppender()) {
    try {
      log4cxx::helpers::Pool pool;
      logger->callAppenders(event, pool);
    } catch (...) {
      // A failing appender must not take the caller down.
    }
  }
  leave();
}

void CLog::writeRecord(const log4cxx::LoggerPtr& logger, const log4cxx::spi::LoggingEventPtr& event) {
  Instance().write(logger, event);
}

bool CLog::Flush() { return CLogWriter::Instance(&CLog::writeRecord).Flush(kFlushBound); }

void CLog::Close() {
  Flush();
  m_closed.store(true);
  waitForRecords();
}

// A "no" holds for the appenders added so far and our logger's additivity
// (which makes the root's count): the key changes with either. The epoch is
// read before the loggers are, so an appender added meanwhile is never
// missed.
bool CLog::appenderSeen() {
  // The "no" first: it holds until the key changes, whatever a "yes" said
  // before, and it needs no clock.
  const uint64_t key = (m_appenderEpoch.load(std::memory_order_acquire) + 1) * 2 + (m_logger->getAdditivity() ? 1 : 0);
  if (key == m_noAppenderKey.load(std::memory_order_acquire)) return false;
  const int64_t now = SteadyNowNs();
  if (now < m_appenderSeenUntil.load(std::memory_order_relaxed)) return true;
  if (!hasAppender()) {
    m_noAppenderKey.store(key, std::memory_order_release);
    return false;
  }
  m_appenderSeenUntil.store(now + std::chrono::nanoseconds(kAppenderRecheck).count(), std::memory_order_relaxed);
  return true;
}

void CLog::forgetAppenders() {
  m_appenderEpoch.fetch_add(1, std::memory_order_acq_rel);
  m_appenderSeenUntil.store(0, std::memory_order_relaxed);
}

bool CLog::hasAppender() const {
  for (log4cxx::LoggerPtr l = m_logger; l; l = l->getParent()) {
    if (!l->getAllAppenders().empty()) return true;
    if (!l->getAdditivity()) break;
  }
  return false;
}

bool CLog::Configure(const std::string& propertiesPath) {
  if (m_closed.load()) return false;
  std::ifstream probe(propertiesPath.c_str());
  if (!probe) return false;
  probe.close();
  try {
    log4cxx::PropertyConfigurator::configure(log4cxx::File(propertiesPath));
  } catch (...) {
    forgetAppenders();
    return false;
  }
  forgetAppenders();  // the new configuration may have none
  // The configuration made log4cxx objects of its own: close before they go.
  CloseAtExit();
  return true;
}

}  // namespace details
}  // namespace Base
