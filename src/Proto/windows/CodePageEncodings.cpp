// Windows: libxml2 without iconv reads UTF-8, UTF-16, ISO-8859-x and ASCII
// only. The code pages a setup file may be written in are read here: each
// handler converts between the code page and UTF-8 through UTF-16.
#include "Proto/CodePageEncodings.h"

#include <windows.h>

#include <libxml/encoding.h>

#include <vector>

namespace proto {
namespace {

// libxml2's handlers are plain functions: one pair per code page, made by
// a template over the code page number.
template <UINT kCodePage>
struct CodePage {
  // Code page bytes to UTF-8. A lead byte at the end of `in` waits for the
  // next call, with its trail byte. Returns the bytes written, or -2 on a
  // sequence the code page does not hold.
  static int ToUtf8(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
    int take = *inlen;
    // Back off to the last whole character: a trailing lead byte waits.
    int i = 0;
    while (i < take) {
      if (::IsDBCSLeadByteEx(kCodePage, in[i])) {
        if (i + 1 >= take) break;
        i += 2;
      } else {
        ++i;
      }
    }
    take = i;
    std::vector<wchar_t> wide(static_cast<size_t>(take) + 1);
    const int n = take == 0 ? 0
                            : ::MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(in),
                                                    take, wide.data(), take);
    if (take > 0 && n == 0) return -2;
    // Fit the output: convert fewer characters until it does.
    int chars = n;
    int written = 0;
    while (chars > 0) {
      written = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), chars, reinterpret_cast<char*>(out), *outlen, nullptr,
                                      nullptr);
      if (written > 0) break;
      chars /= 2;
    }
    if (chars < n) {
      // Only part was converted: count the input bytes behind those characters.
      take = chars == 0 ? 0 : ::WideCharToMultiByte(kCodePage, 0, wide.data(), chars, nullptr, 0, nullptr, nullptr);
    }
    *inlen = take;
    *outlen = chars == 0 ? 0 : written;
    return *outlen;
  }

  // UTF-8 to code page bytes (serialising with this encoding). A cut
  // UTF-8 sequence at the end waits for the next call.
  static int FromUtf8(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
    int take = *inlen;
    int back = take;
    while (back > 0 && (in[back - 1] & 0xC0) == 0x80) --back;
    if (back > 0) {
      const unsigned char lead = in[back - 1];
      const int need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (back - 1 + need > take) take = back - 1;
    }
    std::vector<wchar_t> wide(static_cast<size_t>(take) + 1);
    const int n = take == 0 ? 0
                            : ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(in),
                                                    take, wide.data(), take);
    if (take > 0 && n == 0) return -2;
    BOOL lost = FALSE;
    const int written = n == 0 ? 0
                               : ::WideCharToMultiByte(kCodePage, 0, wide.data(), n, reinterpret_cast<char*>(out),
                                                       *outlen, nullptr, &lost);
    if (n > 0 && written == 0) {
      *inlen = 0;
      *outlen = 0;
      return 0;  // no room: libxml2 grows its buffer and calls again
    }
    if (lost) return -2;
    *inlen = take;
    *outlen = written;
    return written;
  }
};

template <UINT kCodePage>
void Register(const char* name) {
  if (!::IsValidCodePage(kCodePage)) return;
  xmlCharEncodingHandlerPtr handler =
      xmlNewCharEncodingHandler(name, &CodePage<kCodePage>::ToUtf8, &CodePage<kCodePage>::FromUtf8);
  (void)handler;  // registered by xmlNewCharEncodingHandler; lives as long as libxml2
}

}  // namespace

void RegisterCodePageEncodings() {
  Register<936>("GBK");
  Register<936>("GB2312");
  Register<936>("CP936");
  Register<950>("BIG5");
  Register<932>("SHIFT_JIS");
  Register<949>("EUC-KR");
  Register<1250>("WINDOWS-1250");
  Register<1251>("WINDOWS-1251");
  Register<1252>("WINDOWS-1252");
  Register<1253>("WINDOWS-1253");
  Register<1254>("WINDOWS-1254");
  Register<1255>("WINDOWS-1255");
  Register<1256>("WINDOWS-1256");
  Register<1257>("WINDOWS-1257");
  Register<1258>("WINDOWS-1258");
}

}  // namespace proto
