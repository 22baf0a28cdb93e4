#ifndef RUNTIME_LOG_H_
#define RUNTIME_LOG_H_

// One-line logging through the base library's logger:
//
//   CML_LOG_ERROR("read xml faild, error %s.", message);
//
// The message is built with FormatString; outside text is always an argument,
// never the format. Each record carries the location of the line where the
// macro is written (BASE_LOG_LOCATION).

#include "Base/Log.h"
#include "Base/StringUtil.h"

namespace comm_methodlib {

// False when an info record logged now would reach no appender (see
// runtime::LogProbe::InfoMayBeWritten; a "true" may still be dropped by the
// logger). Lets a caller skip building a costly message nobody reads. Safe
// from any thread; the answer may change when logging is configured again.
bool InfoLogWritten();

}  // namespace comm_methodlib

#define CML_LOG_INFO(...) BASE_LOG(Info, ::Base::StringUtil::FormatString(__VA_ARGS__))
#define CML_LOG_ERROR(...) BASE_LOG(Error, ::Base::StringUtil::FormatString(__VA_ARGS__))

#endif  // RUNTIME_LOG_H_
