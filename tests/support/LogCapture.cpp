#include "support/LogCapture.h"

#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

#include "Base/Log.h"

namespace testing_support {

class LogCapture::Appender : public log4cxx::AppenderSkeleton {
 public:
  void close() override {}
  bool requiresLayout() const override { return false; }

  void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override {
    LogRecord r;
    r.level = event->getLevel()->toString();
    r.message = event->getMessage();
    const log4cxx::spi::LocationInfo& loc = event->getLocationInformation();
    r.file = loc.getFileName() ? loc.getFileName() : "";
    r.shortFile = loc.getShortFileName() ? loc.getShortFileName() : "";
    r.className = loc.getClassName();
    r.function = loc.getMethodName();
    r.line = loc.getLineNumber();
    std::lock_guard<std::mutex> lock(mu);
    recs.push_back(r);
  }

  mutable std::mutex mu;
  std::vector<LogRecord> recs;
};

namespace {

// INFO records are written by the logger's own thread: what was logged
// before a look is written before it. The minimal stand-in has no Flush;
// its tests run with KORVEX_LOG_BACKGROUND=0, so there is nothing to wait for.
void WrittenSoFar() {
#if !defined(CML_MINIMAL_STANDINS)
  Base::CSingleton<Base::details::CLog>::Instance().Flush();
#endif
}

}  // namespace

LogCapture::LogCapture() : m_appender(std::make_shared<Appender>()) {
  WrittenSoFar();  // records from before the capture stay out of it
  log4cxx::Logger::getRootLogger()->addAppender(m_appender);
}

LogCapture::~LogCapture() {
  WrittenSoFar();
  log4cxx::Logger::getRootLogger()->removeAppender(m_appender);
}

std::vector<LogRecord> LogCapture::records() const {
  WrittenSoFar();
  std::lock_guard<std::mutex> lock(m_appender->mu);
  return m_appender->recs;
}

std::vector<LogRecord> LogCapture::matching(const std::string& text) const {
  std::vector<LogRecord> out;
  for (const LogRecord& r : records()) {
    if (r.message.find(text) != std::string::npos) out.push_back(r);
  }
  return out;
}

std::string LogCapture::text() const {
  std::string out;
  for (const LogRecord& r : records()) out += r.message + "\n";
  return out;
}

void LogCapture::clear() {
  WrittenSoFar();
  std::lock_guard<std::mutex> lock(m_appender->mu);
  m_appender->recs.clear();
}

}  // namespace testing_support
