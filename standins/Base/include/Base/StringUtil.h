#ifndef BASE_STRINGUTIL_H_
#define BASE_STRINGUTIL_H_

#include <string>

#include "Base/Export.h"

namespace Base {

class BASE_API StringUtil {
 public:
  // printf-style formatting into a string of any length.
  static std::string FormatString(const char* format, ...)
#if defined(__MINGW32__)
      // The C99 forms (%zu, %lld): the stand-in formats with mingw's own printf.
      __attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
      __attribute__((format(printf, 1, 2)))
#endif
      ;
};

// Local code page text to wide text. On POSIX the local code page is UTF-8
// and the result holds one code point per wchar_t; invalid bytes become
// U+FFFD. Never throws except for allocation failure.
BASE_API std::wstring LocalToWide(const std::string& text);

class BASE_API GuidUtil {
 public:
  // A fresh random 128-bit identifier as 32 lowercase hexadecimal characters.
  static std::string CreateGuid();
};

}  // namespace Base

#endif  // BASE_STRINGUTIL_H_
