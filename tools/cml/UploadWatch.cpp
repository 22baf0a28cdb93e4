/*
 * Turns records reaching log4cxx's root logger into outcomes the tool can query. The constructor
 * attaches an Appender and the destructor detaches it, so a watch has to exist before the event is
 * posted or its records are missed. Logging threads fill the appender's two lists under its mutex,
 * and WaitFor, outcomes and errors read them under the same one.
 */
#include "UploadWatch.h"

#include <condition_variable>
#include <mutex>

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

#include "EventUpload/UploadOutcome.h"

namespace cml {

using comm_methodlib::kTokenFailureLine;
using comm_methodlib::kUploadOutcomeHead;
using comm_methodlib::kUploadOutcomeResult;

class UploadWatch::Appender : public log4cxx::AppenderSkeleton {
 public:
  void close() override {}
  bool requiresLayout() const override { return false; }

  void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override {
    const std::string& m = event->getMessage();
    // Error records are kept as reasons only: they are not parsed as outcomes and do not wake
    // WaitFor.
    if (event->getLevel()->isGreaterOrEqual(log4cxx::Level::getError())) {
      std::lock_guard<std::mutex> lock(mu);
      errorMessages.push_back(m);
      return;
    }
    Outcome o;
    if (m.find(kTokenFailureLine) != std::string::npos) {
      o.tokenFailure = true;
    } else {
      const std::string::size_type body = m.find(kUploadOutcomeHead);
      // Searching from the end keeps the same text inside a body from cutting it short.
      const std::string::size_type result = m.rfind(kUploadOutcomeResult);
      if (body == std::string::npos || result == std::string::npos || result < body) return;
      const std::string::size_type start = body + sizeof(kUploadOutcomeHead) - 1;
      o.body = m.substr(start, result - start);
      // The rest of the message must be exactly "1"; "0" or "1 x" counts as not delivered.
      o.delivered = m.compare(result + sizeof(kUploadOutcomeResult) - 1, std::string::npos, "1") == 0;
    }
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(o);
    cv.notify_all();
  }

  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<Outcome> seen;
  std::vector<std::string> errorMessages;
};

UploadWatch::UploadWatch() : m_appender(std::make_shared<Appender>()) {
  log4cxx::Logger::getRootLogger()->addAppender(m_appender);
}

UploadWatch::~UploadWatch() { log4cxx::Logger::getRootLogger()->removeAppender(m_appender); }

// `progress` runs with the appender's mutex held, so it must not call outcomes() or errors(),
// which lock it again.
bool UploadWatch::WaitFor(size_t count, std::chrono::milliseconds timeout, void (*progress)(size_t, size_t)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(m_appender->mu);
  auto tokenFailed = [this] {
    for (const Outcome& o : m_appender->seen) {
      if (o.tokenFailure) return true;
    }
    return false;
  };
  while (m_appender->seen.size() < count && !tokenFailed()) {
    if (progress) progress(m_appender->seen.size(), count);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Sleeps in slices so that `progress` keeps being called: with 500 ms left it waits up to 200
    // ms, with 50 ms left only 50.
    m_appender->cv.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(200)));
  }
  if (progress) progress(m_appender->seen.size(), count);
  return !tokenFailed();
}

std::vector<UploadWatch::Outcome> UploadWatch::outcomes() const {
  std::lock_guard<std::mutex> lock(m_appender->mu);
  return m_appender->seen;
}

std::vector<std::string> UploadWatch::errors() const {
  std::lock_guard<std::mutex> lock(m_appender->mu);
  return m_appender->errorMessages;
}

}  // namespace cml
