#include "Base/Log.h"

#include <algorithm>
#include <fstream>

#include <log4cxx/helpers/loglog.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>
#include <log4cxx/spi/loggerrepository.h>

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

CLog::CLog() : m_logger(log4cxx::Logger::getLogger(kLoggerName)) {}

CLog::~CLog() {}

void CLog::Info(const std::string& /*category*/, const std::string& message,
                const log4cxx::spi::LocationInfo& location) {
  emit(log4cxx::Level::getInfo(), message, location);
}

void CLog::Error(const std::string& /*category*/, const std::string& message,
                 const log4cxx::spi::LocationInfo& location) {
  emit(log4cxx::Level::getError(), message, location);
}

void CLog::emit(const log4cxx::LevelPtr& level, const std::string& message,
                const log4cxx::spi::LocationInfo& location) {
  if (!m_logger->isEnabledFor(level) || !hasAppender()) return;
  try {
    // log4cxx transcodes a std::string from the locale charset one character
    // at a time; ASCII text skips that and is handed over as it is.
    if (IsAscii(message)) {
      m_logger->forcedLogLS(level, message, location);
    } else {
      m_logger->forcedLog(level, message, location);
    }
  } catch (...) {
    // A failing appender must not take the caller down.
  }
}

bool CLog::hasAppender() const {
  for (log4cxx::LoggerPtr l = m_logger; l; l = l->getParent()) {
    if (!l->getAllAppenders().empty()) return true;
    if (!l->getAdditivity()) break;
  }
  return false;
}

bool CLog::Configure(const std::string& propertiesPath) {
  std::ifstream probe(propertiesPath.c_str());
  if (!probe) return false;
  probe.close();
  try {
    log4cxx::PropertyConfigurator::configure(log4cxx::File(propertiesPath));
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace details
}  // namespace Base
