#ifndef COMMON_LOG_H_
#define COMMON_LOG_H_

// One-line logging through the base library's logger:
//
//   CML_LOG_ERROR("read xml faild, error %s.", message);
//
// The message is built with FormatString; outside text is always an argument,
// never the format. Each record carries the source file, its last path
// component, the function's full signature and the line.

#include <string>

#include <log4cxx/spi/location/locationinfo.h>

#include "Base/Log.h"
#include "Base/StringUtil.h"

namespace comm_methodlib {
namespace log_detail {

// The part of a source path after its last separator ('\' or '/').
constexpr const char* ShortFileName(const char* path) {
  const char* last = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') last = p + 1;
  }
  return last;
}

}  // namespace log_detail

// Whether an info record logged now would reach an appender: the logger's
// level lets INFO through and the logger or an ancestor it forwards to has
// an appender. Lets a caller skip building a costly message that would be
// dropped. Safe from any thread; the answer may change when logging is
// configured again.
bool InfoLogWritten();

}  // namespace comm_methodlib

#define CML_LOCATION                                                                     \
  ::log4cxx::spi::LocationInfo(__FILE__, ::comm_methodlib::log_detail::ShortFileName(__FILE__), \
                               __PRETTY_FUNCTION__, __LINE__)

#define CML_LOG_INFO(...)                                                     \
  ::Base::CSingleton< ::Base::details::CLog>::Instance().Info(                 \
      std::string(), ::Base::StringUtil::FormatString(__VA_ARGS__), CML_LOCATION)

#define CML_LOG_ERROR(...)                                                    \
  ::Base::CSingleton< ::Base::details::CLog>::Instance().Error(                \
      std::string(), ::Base::StringUtil::FormatString(__VA_ARGS__), CML_LOCATION)

#endif  // COMMON_LOG_H_
