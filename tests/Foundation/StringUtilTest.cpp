#include "Base/StringUtil.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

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
  for (size_t length : {1u, 255u, 256u, 1022u, 1023u, 1024u, 1025u, 2048u}) {
    const std::string body(length - 1, 'x');
    EXPECT_EQ(body + "7", Base::StringUtil::FormatString("%s%d", body.c_str(), 7)) << length;
  }
}

struct WideCase {
  const char* name;
  std::string local;
  std::wstring wide;
};

TEST(LocalToWide, DecodesUtf8AndReplacesInvalidBytes) {
  const WideCase cases[] = {
      {"ascii", "C:/Users", L"C:/Users"},
      {"empty", "", L""},
      {"cjk", "\xE4\xB8\xAD\xE6\x96\x87", L"\u4E2D\u6587"},  // 中文
      {"four byte", "\xF0\x9F\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600))},
      {"lone continuation",
       "a\x80"
       "b",
       L"a\uFFFD"
       L"b"},
      {"truncated sequence", "\xE4\xB8", L"\uFFFD\uFFFD"},
      {"invalid lead", "\xFF\xFE", L"\uFFFD\uFFFD"},
      {"overlong slash", "\xC0\xAF", L"\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const WideCase& c : cases) {
    EXPECT_EQ(c.wide, Base::LocalToWide(c.local)) << c.name;
  }
}

TEST(GuidUtil, FreshLowercaseHexIdentifiers) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = Base::GuidUtil::CreateGuid();
    ASSERT_EQ(32u, id.size());
    ASSERT_EQ(std::string::npos, id.find_first_not_of("0123456789abcdef")) << id;
    seen.insert(id);
  }
  EXPECT_EQ(1000u, seen.size());
}

}  // namespace
