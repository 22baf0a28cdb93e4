#ifndef TESTS_SUPPORT_LOGCAPTURE_H_
#define TESTS_SUPPORT_LOGCAPTURE_H_

#include <mutex>
#include <string>
#include <vector>

#include <log4cxx/appenderskeleton.h>

namespace testing_support {

struct LogRecord {
  std::string level;  // "INFO", "ERROR", ...
  std::string message;
  std::string file;
  std::string shortFile;
  std::string className;  // log4cxx splits the signature into class and method
  std::string function;
  int line = 0;
};

// Records every log4cxx event that reaches the root logger while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  // Records whose message contains `text`.
  std::vector<LogRecord> matching(const std::string& text) const;
  // All messages joined by line feeds.
  std::string text() const;
  void clear();

  class Appender;

 private:
  std::shared_ptr<Appender> m_appender;
};

}  // namespace testing_support

#endif  // TESTS_SUPPORT_LOGCAPTURE_H_
