#ifndef BASE_LOG_H_
#define BASE_LOG_H_

#include <atomic>
#include <cstdint>
#include <string>

#include <log4cxx/logger.h>
#include <log4cxx/spi/location/locationinfo.h>
#include <log4cxx/spi/loggingevent.h>

#include "Base/Export.h"
#include "Base/Singleton.h"

namespace Base {
namespace details {

// The process-wide logger. Records go to the log4cxx logger named
// kLoggerName (a child of the root logger) with the caller's location.
//
// Until log4cxx has an appender on that logger or one of its ancestors,
// records are dropped quietly: a library that logs before the client has
// configured logging neither crashes nor writes to stderr. At process exit
// the logger closes by itself, before log4cxx's objects go: the records
// handed over are written, later ones are dropped. Never destroyed, like
// every singleton.
//
// The library calls Instance, Info and Error only; Configure is the
// client's, and Flush is for tests.
class BASE_API CLog : public CSingleton<CLog> {
 public:
  static const char* const kLoggerName;  // "CommonMethodLib"

  ~CLog();

  // The first text is a category the caller may name; the stand-in ignores
  // it. The message is logged as it is, never used as a format.
  //
  // INFO records are written by a thread of the logger's own, a few
  // microseconds later, so that logging costs the caller only the making of
  // the record; an ERROR record is written before the call returns, after
  // every record before it. KORVEX_LOG_BACKGROUND=0 (read at each record)
  // writes every record before the call returns. A crash loses the INFO
  // records not yet written; an orderly exit writes them.
  void Info(const std::string& category, const std::string& message, const log4cxx::spi::LocationInfo& location);
  void Error(const std::string& category, const std::string& message, const log4cxx::spi::LocationInfo& location);

  // Configures log4cxx from a properties file (for example the file that
  // CUserDataPath::logPropertiesPath() names). Returns false when the file
  // cannot be read; the earlier configuration then stays in force.
  bool Configure(const std::string& propertiesPath);

  // Waits, at most 1 s, until every record handed over so far is written.
  // True when they were.
  bool Flush();

 private:
  friend class CSingleton<CLog>;
  CLog();

  // At exit, before log4cxx's objects are destroyed: the records handed
  // over are written (see Flush), records from then on are dropped, and
  // Close waits, at most 1 s, for records already under way.
  void Close();
  // Registers Close to run at exit once more, after log4cxx objects that
  // were just made (a bounded number of times in all).
  static void CloseAtExit();
  // Fork handlers: while held, records wait; holding waits (at most 1 s)
  // for the records already being written.
  void HoldForFork(bool hold);
  static void HoldRecordsForFork();
  static void ReleaseRecordsAfterFork();
  static const bool s_forkHandlers;  // registered as the library loads

  // The background writer's way in: write on the process's logger.
  static void writeRecord(const log4cxx::LoggerPtr& logger, const log4cxx::spi::LoggingEventPtr& event);

  void emit(bool error, const std::string& message, const log4cxx::spi::LocationInfo& location);
  log4cxx::spi::LoggingEventPtr makeEvent(const log4cxx::LevelPtr& level, const std::string& message,
                                          const log4cxx::spi::LocationInfo& location) const;
  // Through the logger's appenders, under the guard emit uses.
  void write(const log4cxx::LoggerPtr& logger, const log4cxx::spi::LoggingEventPtr& event);
  // The guard: Close and a fork wait for records between the two.
  void enter();
  void leave();
  bool hasAppender() const;
  // hasAppender, with a "yes" kept for up to 100 ms (records made after the
  // last appender went are then dropped by the writer) and a "no" until an
  // appender is added.
  bool appenderSeen();
  // Both answers are asked afresh.
  void forgetAppenders();
  void waitForRecords();

  log4cxx::LoggerPtr m_logger;
  std::atomic<bool> m_closed;
  std::atomic<int> m_inFlight;                  // emit calls past the closed check
  std::atomic<bool> m_forking;                  // a fork is under way: records wait for it
  std::atomic<int64_t> m_appenderSeenUntil{0};  // steady clock, ns: hasAppender need not be asked before
  std::atomic<uint64_t> m_appenderEpoch{0};     // appenders added anywhere so far
  std::atomic<uint64_t> m_noAppenderKey{0};     // epoch and additivity of the last "no"; 0: none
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
#define BASE_LOG_LOCATION \
  ::log4cxx::spi::LocationInfo(__FILE__, ::Base::details::ShortFileName(__FILE__), __PRETTY_FUNCTION__, __LINE__)

// Logs `message` (a std::string, logged as it is, never used as a format) at
// `LEVEL` (Info or Error) with the location of the line where it is written.
#define BASE_LOG(LEVEL, message) \
  ::Base::CSingleton< ::Base::details::CLog>::Instance().LEVEL(std::string(), (message), BASE_LOG_LOCATION)

extern template class Base::CSingleton<Base::details::CLog>;
#if defined(_WIN32)
// A DLL exports symbol by symbol, and an attribute on the class template's
// instantiation is not carried to its members: the accessor on its own.
extern template BASE_API Base::details::CLog& Base::CSingleton<Base::details::CLog>::Instance();
#endif

#endif  // BASE_LOG_H_
