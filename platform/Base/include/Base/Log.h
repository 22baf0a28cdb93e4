#ifndef BASE_LOG_H_
#define BASE_LOG_H_

#include <string>

#include <log4cxx/logger.h>
#include <log4cxx/spi/location/locationinfo.h>

#include "Base/Export.h"
#include "Base/Singleton.h"

namespace Base {
namespace details {

// The process-wide logger. Records go to the log4cxx logger named
// kLoggerName (a child of the root logger) with the caller's location.
//
// Until log4cxx has an appender on that logger or one of its ancestors,
// records are dropped quietly: a library that logs before the client has
// configured logging neither crashes nor writes to stderr.
class BASE_API CLog : public CSingleton<CLog> {
 public:
  static const char* const kLoggerName;  // "CommonMethodLib"

  ~CLog();

  // The first text is a category the caller may name; the stand-in ignores
  // it. The message is logged as it is, never used as a format.
  void Info(const std::string& category, const std::string& message,
            const log4cxx::spi::LocationInfo& location);
  void Error(const std::string& category, const std::string& message,
             const log4cxx::spi::LocationInfo& location);

  // Configures log4cxx from a properties file (for example the file that
  // CUserDataPath::logPropertiesPath() names). Returns false when the file
  // cannot be read; the earlier configuration then stays in force.
  bool Configure(const std::string& propertiesPath);

  log4cxx::LoggerPtr logger() const { return m_logger; }

 private:
  friend class CSingleton<CLog>;
  CLog();

  void emit(const log4cxx::LevelPtr& level, const std::string& message,
            const log4cxx::spi::LocationInfo& location);
  bool hasAppender() const;

  log4cxx::LoggerPtr m_logger;
};

// The part of a source path after its last separator ('\\' or '/').
constexpr const char* ShortFileName(const char* path) {
  const char* last = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') last = p + 1;
  }
  return last;
}

}  // namespace details
}  // namespace Base

// The location of the line where it is written: the source file, its last
// path component, the function's full signature (log4cxx finds the class and
// method in it) and the line. The only way records get a location, so a
// record made through a helper still names the line that asked for it.
#define BASE_LOG_LOCATION                                                              \
  ::log4cxx::spi::LocationInfo(__FILE__, ::Base::details::ShortFileName(__FILE__), \
                               __PRETTY_FUNCTION__, __LINE__)

// Logs `message` (a std::string, logged as it is, never used as a format) at
// `LEVEL` (Info or Error) with the location of the line where it is written.
#define BASE_LOG(LEVEL, message) \
  ::Base::CSingleton< ::Base::details::CLog>::Instance().LEVEL(std::string(), (message), BASE_LOG_LOCATION)

extern template class Base::CSingleton<Base::details::CLog>;

#endif  // BASE_LOG_H_
