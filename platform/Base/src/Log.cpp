#include "Base/Log.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <log4cxx/helpers/loglog.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>
#include <log4cxx/spi/loggerrepository.h>

#include "Base/ExitSequence.h"
#include "Base/ProcessFork.h"

template class Base::CSingleton<Base::details::CLog>;

namespace Base {
namespace details {
namespace {

// ASCII bytes mean the same in the locale's charset and in log4cxx's UTF-8
// LogString, so such a message needs no transcoding.
bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (static_cast<unsigned char>(c) & 0x80u) == 0; });
}

}  // namespace

const char* const CLog::kLoggerName = "CommonMethodLib";

namespace {

// log4cxx's appenders hold locks while they write: a fork must not copy one
// held by a thread the child will not have. Records wait while a fork is
// under way, and the fork waits for those already being written.
void HoldRecordsForFork() { CSingleton<CLog>::Instance().HoldForFork(true); }
void ReleaseRecordsAfterFork() { CSingleton<CLog>::Instance().HoldForFork(false); }

}  // namespace

CLog::CLog()
    : m_logger(log4cxx::Logger::getLogger(kLoggerName)), m_closed(false), m_inFlight(0), m_forking(false) {
  // After log4cxx's repository exists: logging then closes before it goes.
  CExitSequence::Arm();
  CProcessFork::AddHandlers(&HoldRecordsForFork, &ReleaseRecordsAfterFork, &ReleaseRecordsAfterFork);
}

void CLog::HoldForFork(bool hold) {
  m_forking.store(hold);
  if (hold) waitForRecords();
}

void CLog::waitForRecords() {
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

void CLog::emit(bool error, const std::string& message, const log4cxx::spi::LocationInfo& location) {
  // Sequentially consistent on both sides: either Close sees this record
  // under way and waits for it, or this record sees the logger closed. No
  // log4cxx object, not even a level, is touched outside the guard.
  m_inFlight.fetch_add(1);
  while (m_forking.load()) {
    m_inFlight.fetch_sub(1);
    std::this_thread::yield();
    m_inFlight.fetch_add(1);
  }
  if (!m_closed.load()) {
    const log4cxx::LevelPtr level = error ? log4cxx::Level::getError() : log4cxx::Level::getInfo();
    if (m_logger->isEnabledFor(level) && hasAppender()) {
      try {
        // log4cxx transcodes a std::string from the locale charset one
        // character at a time; ASCII text skips that and is handed over as
        // it is.
        if (IsAscii(message)) {
          m_logger->forcedLogLS(level, message, location);
        } else {
          m_logger->forcedLog(level, message, location);
        }
      } catch (...) {
        // A failing appender must not take the caller down.
      }
    }
  }
  m_inFlight.fetch_sub(1);
}

bool CLog::InfoWritten() {
  bool written = false;
  m_inFlight.fetch_add(1);  // the same guard as emit's
  if (!m_forking.load() && !m_closed.load()) {
    written = m_logger->isInfoEnabled() && hasAppender();
  }
  m_inFlight.fetch_sub(1);
  return written;
}

void CLog::Close() {
  m_closed.store(true);
  waitForRecords();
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
    return false;
  }
  // The configuration made log4cxx objects of its own: close before they go.
  CExitSequence::Arm();
  return true;
}

}  // namespace details
}  // namespace Base
