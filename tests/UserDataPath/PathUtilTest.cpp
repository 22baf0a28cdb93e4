#include "UserDataPath/PathUtil.h"

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Platform.h"
#include "support/TempDir.h"

namespace {

using comm_methodlib::path_util::createBackupFileDir;
using comm_methodlib::path_util::createBaseDir;
using comm_methodlib::path_util::simplifyPath;
using comm_methodlib::path_util::transPath;
using comm_methodlib::path_util::writeLinesAtomically;
using testing_support::Exists;
using testing_support::IsDirectory;
using testing_support::MakeDirs;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Only the separators change. The ".." parts pass through, because cancelling them is the work of
// simplifyPath.
TEST(PathText, TransPathTurnsBackslashesIntoSlashes) {
  EXPECT_EQ("D:/Apps/Client/../../UserData/", transPath("D:\\Apps\\Client\\../../UserData/"));
  EXPECT_EQ("a/b/", transPath("a/b/"));
  EXPECT_EQ("//", transPath("\\\\"));
  EXPECT_EQ("", transPath(""));
}

// Cancelling repeats: "a/b/c/../../d" loses c and then b, giving "a/d". A drive is not a name to
// cancel, so "D:/a/../../../b/" loses only a and keeps two "..". A first name with no '/' before
// it stays as well, as in "Client/../../UserData/".
TEST(PathText, SimplifyPathCancelsNamesBeforeDotDot) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a/b/../c", "a/c"},
      {"a/b/c/../../d", "a/d"},
      {"D:/Apps/Client/../../UserData/", "D:/UserData/"},
      {"/tmp/x/Apps/Client/../../UserData/", "/tmp/x/UserData/"},
      {"a/b/c", "a/b/c"},
      {"", ""},
      // Only "/../" is handled.
      {"a/./b/", "a/./b/"},
      {"a//b/", "a//b/"},
      {"a/b/..", "a/b/.."},
      // Nothing before the "/../" to cancel: it stays, and does not swallow
      // a later name either.
      {"D:/../UserData/", "D:/../UserData/"},
      {"/../x/", "/../x/"},
      {"Client/../../UserData/", "Client/../../UserData/"},
      {"D:/a/../../../b/", "D:/../../b/"},
      {"D:/../a/../b/", "D:/../b/"},
      {"/x/../../y", "/../y"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, simplifyPath(c.in)) << c.in;
}

class BaseTree : public testing::Test {
 protected:
  // Only the path is built here; the directory does not exist until a test or the code under test
  // makes it.
  std::string root() const { return dir_.path() + "UserData/"; }
  TempDir dir_;
};

TEST_F(BaseTree, CreateBaseDirMakesTheWholeTree) {
  EXPECT_TRUE(createBaseDir(root()));
  for (const char* d :
       {"", "Dump", "Log", "Capture", "Video", "ABREM", "Backup", "Backup/AutoBackup", "Backup/Import"}) {
    EXPECT_TRUE(IsDirectory(root() + d)) << d;
  }
}

TEST_F(BaseTree, CreateBaseDirStopsAtTheFirstFailure) {
  // Names are appended to the root as they stand, so a root without its
  // trailing '/' puts "UCapture" beside it, where a regular file can wait
  // for the step that makes it.
  const std::string base = dir_.path() + "U";
  WriteFile(base + "Capture", "");
  EXPECT_FALSE(createBaseDir(base));
  // The root, Dump and Log come before Capture and stay after the failure; nothing is rolled back.
  EXPECT_TRUE(IsDirectory(base));
  EXPECT_TRUE(IsDirectory(base + "Dump"));
  EXPECT_TRUE(IsDirectory(base + "Log"));
  for (const char* later : {"Video", "ABREM", "Backup"}) {
    EXPECT_FALSE(Exists(base + later)) << later;
  }
}

// A Backup directory that already exists is no failure; only the levels below it are added.
TEST_F(BaseTree, CreateBackupFileDirFillsInMissingLevels) {
  MakeDirs(root() + "Backup");
  EXPECT_TRUE(createBackupFileDir(root()));
  EXPECT_TRUE(IsDirectory(root() + "Backup/AutoBackup"));
  EXPECT_TRUE(IsDirectory(root() + "Backup/Import"));
}

TEST_F(BaseTree, CreateBackupFileDirFailsOnAFileInTheWay) {
  MakeDirs(root() + "Backup");
  WriteFile(root() + "Backup/AutoBackup", "");
  EXPECT_FALSE(createBackupFileDir(root()));
  // AutoBackup is made before Import, so failing on the first leaves the second unmade.
  EXPECT_FALSE(Exists(root() + "Backup/Import"));
}

class AtomicWrite : public testing::Test {
 protected:
  // Names come in no fixed order, which does not matter while the tests expect at most one entry.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
  TempDir dir_;
};

TEST_F(AtomicWrite, WritesEveryLineWithALineEnd) {
  const std::string path = dir_.path() + "out.properties";
  // The empty string becomes a bare line end, and a '\r' in a line is kept, so "b=2\r" ends up
  // with a Windows line end.
  ASSERT_TRUE(writeLinesAtomically(path, {"a=1", "", "b=2\r"}));
  EXPECT_EQ("a=1\n\nb=2\r\n", ReadFile(path));
  EXPECT_EQ(std::vector<std::string>{"out.properties"}, Entries());
}

TEST_F(AtomicWrite, AFailedWriteLeavesNoFileBehind) {
  // A full disk, made real with the file size limit: writes past 16 bytes
  // fail with EFBIG instead of raising SIGXFSZ.
  bool ok = true;
  {
    testing_support::FileSizeLimit full(16);
    if (!full.ok()) GTEST_SKIP() << "no file size limit here (Windows has none to make a disk full)";
    ok = writeLinesAtomically(dir_.path() + "out.properties", std::vector<std::string>(100, "log4j.rootLogger=INFO"));
  }
  EXPECT_FALSE(ok);
  EXPECT_TRUE(Entries().empty());
}

// The writer does not create missing parent directories; callers have to make them first.
TEST_F(AtomicWrite, FailsWhenTheDirectoryIsMissing) {
  EXPECT_FALSE(writeLinesAtomically(dir_.path() + "missing/out.properties", {"a"}));
}

}  // namespace
