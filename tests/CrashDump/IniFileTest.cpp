#include "EventUpload/IniFile.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Platform.h"
#include "support/TempDir.h"

namespace {

using comm_methodlib::IniSections;
using comm_methodlib::readIniFile;
using testing_support::MakeDirs;
using testing_support::TempDir;
using testing_support::WriteFile;

class IniFile : public testing::Test {
 protected:
  // Goes through a real file, so opening and byte handling are tested along with the parsing.
  // Calls reuse one path; content left from a longer earlier text would spoil the result.
  IniSections ReadText(const std::string& text) {
    const std::string path = dir_.path() + "policy.ini";
    WriteFile(path, text);
    return readIniFile(path);
  }
  TempDir dir_;
};

struct FormatCase {
  const char* name;
  std::string text;
  // The whole map is compared, so an extra section or key fails a case just as a missing one does.
  IniSections expected;
};

TEST_F(IniFile, FollowsTheFormat) {
  const std::vector<FormatCase> cases = {
      {"empty file", "", {}},
      {"blank lines only", "\n \t \n\r\n", {}},
      {"pairs before any header go to the empty section", "k=v\n[S]\nj=w\n", {{"", {{"k", "v"}}}, {"S", {{"j", "w"}}}}},
      {"spaces and tabs trimmed around line, key and value",
       " \t[Model]\t \n \tValue \t= \tA100 \t\n",
       {{"Model", {{"Value", "A100"}}}}},
      {"inner spaces kept", "[a b]\nk k = v  v\n", {{"a b", {{"k k", "v  v"}}}}},
      {"other white space is content", "\vk=v\f\n", {{"", {{"\vk", "v\f"}}}}},
      {"header text kept unchanged", "[ Model ]\nValue=A\n", {{" Model ", {{"Value", "A"}}}}},
      {"header test comes before the = test", "[a=b]\nk=v\n", {{"a=b", {{"k", "v"}}}}},
      {"empty header is the empty section", "[S]\nk=1\n[]\nj=2\n", {{"S", {{"k", "1"}}}, {"", {{"j", "2"}}}}},
      {"brackets inside a header", "[]]\nk=v\n[[x]\nj=w\n", {{"]", {{"k", "v"}}}, {"[x", {{"j", "w"}}}}},
      {"unclosed header without = is skipped", "[S\nk=v\n", {{"", {{"k", "v"}}}}},
      {"unclosed header with = is a pair", "[S=1\n", {{"", {{"[S", "1"}}}}},
      {"lone brackets are skipped", "[\n]\nk=v\n", {{"", {{"k", "v"}}}}},
      {"value keeps later = signs", "k = a=b = c\n", {{"", {{"k", "a=b = c"}}}}},
      {"empty key and empty value", "=v\nk=\n", {{"", {{"", "v"}, {"k", ""}}}}},
      {"comments", "; Value=X\n# Value=X\n  \t;k=v\n\t#k=v\n", {}},
      {"comment marks later in a line are content", "k=#v\nj=a ; b\n", {{"", {{"k", "#v"}, {"j", "a ; b"}}}}},
      {"no inline comments", "[Model]\nValue = A ; B\n", {{"Model", {{"Value", "A ; B"}}}}},
      {"lines without = are skipped", "garbage\n[S]\njunk line\nk=v\n", {{"S", {{"k", "v"}}}}},
      {"header alone makes no section", "[Empty]\n[S]\nk=v\n", {{"S", {{"k", "v"}}}}},
      {"repeated key keeps the last value", "k=1\nk=2\n", {{"", {{"k", "2"}}}}},
      {"repeated header continues the section",
       "[S]\na=1\n[T]\nb=2\n[S]\nc=3\na=4\n",
       {{"S", {{"a", "4"}, {"c", "3"}}}, {"T", {{"b", "2"}}}}},
      {"names are case-sensitive", "[S]\nk=1\n[s]\nK=2\n", {{"S", {{"k", "1"}}}, {"s", {{"K", "2"}}}}},
      {"CRLF line ends", "[Model]\r\nValue=A100\r\n", {{"Model", {{"Value", "A100"}}}}},
      {"CRLF header", "[S]\r\nk=v\r\n", {{"S", {{"k", "v"}}}}},
      {"CR not before LF is content", "k=a\rb\n", {{"", {{"k", "a\rb"}}}}},
      {"CR-only line ends do not split lines", "[S]\rk=v\r", {{"", {{"[S]\rk", "v\r"}}}}},
      {"last line without line feed", "[Model]\nValue=A", {{"Model", {{"Value", "A"}}}}},
      {"last line without line feed after CRLF", "[S]\r\nk=v", {{"S", {{"k", "v"}}}}},
      {"UTF-8 byte-order mark skipped", "\xEF\xBB\xBF[Model]\r\nValue=A\r\n", {{"Model", {{"Value", "A"}}}}},
      {"byte-order mark before a pair", "\xEF\xBB\xBFk=v", {{"", {{"k", "v"}}}}},
      {"byte-order mark only at the start", "k=1\n\xEF\xBB\xBF[S]\nj=2\n", {{"", {{"k", "1"}, {"j", "2"}}}}},
      {"NUL bytes are content",
       std::string("k\0ey=v\0al\n", 11),
       {{"", {{std::string("k\0ey", 4), std::string("v\0al", 4)}}}}},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(c.expected, ReadText(c.text)) << c.name;
  }
}

TEST_F(IniFile, UnopenablePathsGiveTheEmptyMap) {
  MakeDirs(dir_.path() + "sub");
  const std::string paths[] = {
      "", dir_.path() + "missing.ini", dir_.path() + "missing/policy.ini", dir_.path() + "sub", dir_.path() + "sub/",
  };
  for (const std::string& p : paths) {
    EXPECT_TRUE(readIniFile(p).empty()) << p;
  }
}

// Opening a FIFO for reading waits for a writer: the reader must not try.
TEST_F(IniFile, FifoIsNotWaitedOn) {
  const std::string fifo = dir_.path() + "fifo.ini";
  if (!testing_support::MakeFifo(fifo)) GTEST_SKIP() << "no named pipes in this file system (Windows)";
  std::future<IniSections> read = std::async(std::launch::async, [&] { return readIniFile(fifo); });
  if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Free the blocked reader so the test ends instead of hanging.
    testing_support::ReleaseFifoReader(fifo);
    ADD_FAILURE() << "readIniFile blocked on a FIFO";
  }
  EXPECT_TRUE(read.get().empty());
}

// A policy file is a few lines: anything over 1 MiB is refused before it is
// read, so a huge or sparse file costs the crash handler nothing.
TEST_F(IniFile, FilesOverTheSizeLimitGiveTheEmptyMap) {
  const std::string head = "[Model]\nValue=A100\n";
  const std::uintmax_t limit = 1 << 20;
  struct Case {
    const char* name;
    std::uintmax_t size;  // the file is `head` padded with comment bytes to this size
    bool read;
  } cases[] = {
      {"exactly the limit", limit, true},
      {"one byte over", limit + 1, false},
      {"sparse 100 GB", std::uintmax_t(100) << 30, false},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.path() + "policy.ini";
    WriteFile(path, head + "#");
    // Sparse: the rest reads as NUL bytes.
    ASSERT_TRUE(testing_support::ResizeFile(path, c.size)) << c.name;
    const auto start = std::chrono::steady_clock::now();
    const IniSections ini = readIniFile(path);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
    EXPECT_EQ(c.read, !ini.empty()) << c.name;
  }
}

TEST_F(IniFile, VeryLongLines) {
  // 262,144 characters; three make 786,432, under the 1,048,576 limit, while a fourth would pass
  // it together with the other text.
  const std::string big(256 << 10, 'x');  // three of them stay under the size limit
  // The long text serves as a value, as a section name and as a line without '=', which must be
  // skipped. That leaves two sections.
  const IniSections ini = ReadText("[Model]\nValue=" + big + "\n[" + big + "]\nnext=1\n" + big + "\n");
  ASSERT_EQ(2u, ini.size());
  EXPECT_EQ(big, ini.at("Model").at("Value"));
  EXPECT_EQ("1", ini.at(big).at("next"));
}

// Junk bytes are lines like any other: the reader must not crash, every key and
// value must come out trimmed and free of line feeds, and a valid line after
// the junk must still be read.
TEST_F(IniFile, BinaryJunkIsReadLineByLine) {
  // The fixed seed makes a failing round repeat with the same bytes when run again with the same
  // standard library.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 20; ++round) {
    std::string junk(64 * 1024, '\0');
    for (char& ch : junk) ch = static_cast<char>(byte(rng));
    // The line feed after the junk ends its last line, so the header starts a line of its own
    // whatever bytes came before.
    const IniSections ini = ReadText(junk + "\n[Model]\nValue=ok\n");
    ASSERT_EQ("ok", ini.at("Model").at("Value")) << "round " << round;
    for (const auto& section : ini) {
      // Section names are checked for line feeds only, since header text keeps its inner spaces:
      // "[ x ]" names the section " x ".
      EXPECT_EQ(std::string::npos, section.first.find('\n'));
      for (const auto& kv : section.second) {
        for (const std::string* s : {&kv.first, &kv.second}) {
          EXPECT_EQ(std::string::npos, s->find('\n'));
          // Empty keys and values are valid, as in "=v", and front() or back() on an empty string
          // is undefined.
          if (!s->empty()) {
            EXPECT_NE(' ', s->front());
            EXPECT_NE('\t', s->front());
            EXPECT_NE(' ', s->back());
            EXPECT_NE('\t', s->back());
          }
        }
      }
    }
  }
}

}  // namespace
