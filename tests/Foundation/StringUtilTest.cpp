/*
 * Checks printf-style formatting, decoding of local text into wide strings, and the shape and
 * uniqueness of generated identifiers. The decoding test holds rows for several code pages in one
 * table and compares only those matching the page reported at run time, so one run covers part of
 * the table. The tests share no state and can run in any order.
 */
#include "Base/StringUtil.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/Platform.h"

namespace {

TEST(FormatString, HasNoLengthLimit) {
  const std::string big(100000, 'x');
  const std::string out = Base::StringUtil::FormatString("[%s] %d", big.c_str(), 7);
  EXPECT_EQ("[" + big + "] 7", out);
  EXPECT_EQ("", Base::StringUtil::FormatString("%s", ""));
}

// Output lengths on both sides of the stack buffer's size (1024 bytes, its
// terminator included), where formatting switches to a second pass.
TEST(FormatString, KeepsEveryByteAroundTheBufferSize) {
  // Each length counts the output without its terminator: length - 1 letters plus the digit. So
  // 1023 is the last that fits 1024 bytes and 1024 the first that doesn't; the final 7 exposes a
  // lost last byte.
  for (size_t length : {1u, 255u, 256u, 1022u, 1023u, 1024u, 1025u, 2048u}) {
    const std::string body(length - 1, 'x');
    EXPECT_EQ(body + "7", Base::StringUtil::FormatString("%s%d", body.c_str(), 7)) << length;
  }
}

struct WideCase {
  unsigned codePage;  // as testing_support::LocalCodePage() gives it
  const char* name;
  std::string local;
  std::wstring wide;
};

// Invalid UTF-8 yields one U+FFFD per rejected byte, not per sequence: E4 B8 gives two, ED A0 80
// gives three.
TEST(LocalToWide, DecodesUtf8AndReplacesInvalidBytes) {
  const WideCase cases[] = {
      {0, "ascii", "C:/Users", L"C:/Users"},
      {0, "empty", "", L""},
      {0, "cjk", "\xE4\xB8\xAD\xE6\x96\x87", L"\u4E2D\u6587"},  // 中文
      {0, "four byte", "\xF0\x9F\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600))},
      {0, "lone continuation",
       "a\x80"
       "b",
       L"a\uFFFD"
       L"b"},
      {0, "truncated sequence", "\xE4\xB8", L"\uFFFD\uFFFD"},
      {0, "invalid lead", "\xFF\xFE", L"\uFFFD\uFFFD"},
      {0, "overlong slash", "\xC0\xAF", L"\uFFFD\uFFFD"},
      {0, "surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
      {0, "past U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      // Windows converts from the ANSI code page to UTF-16.
      {1252, "ascii", "C:/Users", L"C:/Users"},
      {1252, "empty", "", L""},
      {1252, "latin", "caf\xE9", L"caf\u00E9"},
      {1252, "euro", "\x80", L"\u20AC"},
      {1252, "utf-8 bytes", "\xE4\xB8\xAD", L"\u00E4\u00B8\u00AD"},
      {936, "ascii", "C:/Users", L"C:/Users"},
      {936, "empty", "", L""},
      {936, "cjk", "\xD6\xD0\xCE\xC4", L"\u4E2D\u6587"},  // 中文 in GBK
      {936, "ideographic space",
       "a\xA1\xA1"
       "b",
       L"a\u3000"
       L"b"},
  };
  int checked = 0;
  for (const WideCase& c : cases) {
    if (c.codePage != testing_support::LocalCodePage()) continue;
    ++checked;
    EXPECT_EQ(c.wide, Base::LocalToWide(c.local)) << c.name;
  }
  // Without this, a code page with no rows would pass having compared nothing.
  if (checked == 0) GTEST_SKIP() << "no rows for code page " << testing_support::LocalCodePage();
}

TEST(GuidUtil, FreshLowercaseHexIdentifiers) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = Base::GuidUtil::CreateGuid();
    ASSERT_EQ(32u, id.size());
    ASSERT_EQ(std::string::npos, id.find_first_not_of("0123456789abcdef")) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so a smaller size means an identifier was repeated.
  EXPECT_EQ(1000u, seen.size());
}

}  // namespace
