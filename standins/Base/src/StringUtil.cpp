#include "Base/StringUtil.h"

#include <cstdarg>
#include <cstdio>

namespace Base {

std::string StringUtil::FormatString(const char* format, ...) {
  if (format == nullptr) return std::string();
  // Most records fit, so most are formatted once; a larger one is
  // formatted again into a string of its size.
  char small[1024];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int needed = std::vsnprintf(small, sizeof(small), format, args);
  va_end(args);
  std::string out;
  if (needed < 0) {
    va_end(again);
    return out;
  }
  if (static_cast<size_t>(needed) < sizeof(small)) {
    out.assign(small, static_cast<size_t>(needed));
  } else {
    out.resize(static_cast<size_t>(needed) + 1);
    std::vsnprintf(&out[0], out.size(), format, again);
    out.resize(static_cast<size_t>(needed));
  }
  va_end(again);
  return out;
}

}  // namespace Base
