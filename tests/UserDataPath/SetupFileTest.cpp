#include "UserDataPath/SetupFile.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

using comm_methodlib::readFileContent;
using comm_methodlib::readSetupInts;
using comm_methodlib::splitPath;
using testing_support::MakeDirs;
using testing_support::TempDir;
using testing_support::WriteFile;

// Either slash counts as a separator and the last one wins, so "a\b/c.txt" splits at '/' and keeps
// the backslash in the directory. A path without a separator fails and changes no output.
TEST(SplitPath, SplitsAtTheLastSeparatorAndDot) {
  struct Case {
    const char* path;
    bool ok;
    const char* dir;
    const char* stem;
    const char* ext;  // "-" stands for "left untouched"
  } cases[] = {
      {"/app/maintain/Setup.xml.benchmark", true, "/app/maintain", "Setup.xml", "benchmark"},
      {"D:\\app\\maintain\\Setup.xml.benchmark", true, "D:\\app\\maintain", "Setup.xml", "benchmark"},
      {"a\\b/c.txt", true, "a\\b", "c", "txt"},
      {"dir/noext", true, "dir", "noext", "-"},
      {"dir/.hidden", true, "dir", "", "hidden"},
      {"dir/", true, "dir", "", "-"},
      {"/file.", true, "", "file", ""},
      {"Setup.xml.benchmark", false, "-", "-", "-"},
      {"", false, "-", "-", "-"},
  };
  for (const Case& c : cases) {
    // With "-" preset, "/file." must set ext to an empty string, while "dir/noext" must leave it
    // alone.
    std::string dir = "-", stem = "-", ext = "-";
    EXPECT_EQ(c.ok, splitPath(c.path, dir, stem, ext)) << c.path;
    EXPECT_EQ(c.dir, dir) << c.path;
    EXPECT_EQ(c.stem, stem) << c.path;
    EXPECT_EQ(c.ext, ext) << c.path;
  }
}

TEST(ReadFileContent, ReadsThePrimaryOrTheDataFile) {
  struct Case {
    const char* name;
    const char* primary;   // nullptr: no such file
    const char* fallback;  // Setup.xml.data
    bool ok;
    const char* content;  // expected; "old" when untouched
  } cases[] = {
      {"primary only", "<a/>", nullptr, true, "<a/>"},
      {"primary wins", "<a/>", "<b/>", true, "<a/>"},
      {"missing primary", nullptr, "<b/>", true, "<b/>"},
      {"empty primary", "", "<b/>", true, "<b/>"},
      {"neither", nullptr, nullptr, false, "old"},
      {"empty fallback", nullptr, "", false, "old"},
      {"both empty", "", "", false, "old"},
      {"trailing line feeds cut", "<a/>\n\n\n", nullptr, true, "<a/>"},
      {"carriage returns stay", "<a/>\r\n\r\n", nullptr, true, "<a/>\r\n\r"},
      {"inner line feeds stay", "<a>\n</a>\n", nullptr, true, "<a>\n</a>"},
      {"line feeds only stay", "\n\n\n", nullptr, true, "\n\n\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    MakeDirs(dir.path() + "maintain");
    const std::string path = dir.path() + "maintain/Setup.xml.benchmark";
    if (c.primary != nullptr) WriteFile(path, c.primary);
    if (c.fallback != nullptr) WriteFile(dir.path() + "maintain/Setup.xml.data", c.fallback);
    std::string content = "old";
    EXPECT_EQ(c.ok, readFileContent(content, path, std::string())) << c.name;
    EXPECT_EQ(c.content, content) << c.name;
  }
}

TEST(ReadFileContent, KeepsEmbeddedNulBytes) {
  TempDir dir;
  const std::string path = dir.path() + "f.bin";
  // The explicit length is needed because a plain literal would end at the NUL.
  WriteFile(path, std::string("a\0b\n", 4));
  std::string content;
  ASSERT_TRUE(readFileContent(content, path, std::string()));
  EXPECT_EQ(std::string("a\0b", 3), content);
}

TEST(ReadFileContent, UsesAGivenFallbackPath) {
  TempDir dir;
  WriteFile(dir.path() + "other.txt", "x");
  // This is where the derived fallback would point; reading "wrong" would mean the given path was
  // ignored.
  WriteFile(dir.path() + "f.data", "wrong");
  std::string content;
  EXPECT_TRUE(readFileContent(content, dir.path() + "f.txt", dir.path() + "other.txt"));
  EXPECT_EQ("x", content);
}

TEST(ReadFileContent, FailsOnOddPaths) {
  TempDir dir;
  MakeDirs(dir.path() + "Setup.xml.benchmark");  // a directory, not a file
  std::string content = "old";
  EXPECT_FALSE(readFileContent(content, dir.path() + "Setup.xml.benchmark", std::string()));
  EXPECT_FALSE(readFileContent(content, "no-separator.xml", std::string()));
  EXPECT_EQ("old", content);
}

TEST(ReadSetupInts, ConvertsLikeAtoiWithMinusOneForNothing) {
  const std::string xml =
      "<Configs><A><Value>7</Value></A><B><Value>12abc</Value></B>"
      "<C><Value>abc</Value></C><D><Value></Value></D><E><Value> -3</Value></E></Configs>";
  const std::vector<int> values =
      readSetupInts(xml, {"/Configs/A/Value", "/Configs/B/Value", "/Configs/C/Value", "/Configs/D/Value",
                          "/Configs/E/Value", "/Configs/Missing/Value"});
  EXPECT_EQ((std::vector<int>{7, 12, 0, -1, -3, -1}), values);
}

TEST(ReadSetupInts, MalformedXmlGivesMinusOneAndIsLogged) {
  testing_support::LogCapture log;
  EXPECT_EQ((std::vector<int>{-1, -1}), readSetupInts("<Configs><A><Value>1</Value>", {"/Configs/A/Value", "/x"}));
  EXPECT_EQ(1u, log.matching("read xml faild").size()) << log.text();
  EXPECT_EQ((std::vector<int>{-1}), readSetupInts("\n\n\n", {"/Configs/A/Value"}));
}

}  // namespace
