/*
 * Makes log4cxx's root logger print to stderr, which keeps stdout for results. Each call adds
 * another appender, so a second call would print every record twice.
 */
#include "Verbose.h"

#include <memory>

#include <log4cxx/consoleappender.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

namespace cml {

void SendLogToStderr() {
  auto layout = std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%-5p %F:%L - %m%n"));
  auto appender = std::make_shared<log4cxx::ConsoleAppender>(layout, log4cxx::ConsoleAppender::getSystemErr());
  log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
  root->addAppender(appender);
  root->setLevel(log4cxx::Level::getInfo());
}

}  // namespace cml
