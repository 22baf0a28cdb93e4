/*
 * Checks the paths that CUserDataPath hands out and the directories it makes along the way, using
 * real trees below the fixture's dir(). The tests of paths below the root prepare a tree, call
 * init with an application directory, from which the root is derived, and then compare the
 * returned strings and what is on disk. Accessors make their directories when called, so the call
 * has to come before the look at the disk. componentPath keeps its first successful result, so a
 * test of how it is filled needs an object whose cache is still empty.
 */
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Fixture.h"
#include "support/Platform.h"

namespace userdata_test {
namespace {

using Accessor = std::function<std::string(CUserDataPath&)>;

// The first two calls need both variables unset. With true the answer is USERPROFILE unchanged;
// with false "/Users/Public" is appended to SYSTEMDRIVE, so "C:" gives "C:/Users/Public".
TEST_F(UserDataTest, OsUserPathComesFromTheEnvironment) {
  EXPECT_EQ("", Udp().getOSUserPath(true));
  EXPECT_EQ("", Udp().getOSUserPath(false));
  testing_support::SetEnv("USERPROFILE", "C:\\Users\\ana");
  testing_support::SetEnv("SYSTEMDRIVE", "C:");
  EXPECT_EQ("C:\\Users\\ana", Udp().getOSUserPath(true));
  EXPECT_EQ("C:/Users/Public", Udp().getOSUserPath(false));
  // An empty drive counts as none: the answer is empty and not "/Users/Public".
  testing_support::SetEnv("SYSTEMDRIVE", "");
  EXPECT_EQ("", Udp().getOSUserPath(false));
}

// Only the first characters of the path and of SYSTEMDRIVE count, so with "C:" the bare "C" is a
// system path and "c:\Program Files\Client\" is not. Without the variable even a path on C: is
// none.
TEST_F(UserDataTest, SystemPathComparesTheFirstCharacter) {
  struct Case {
    const char* path;
    bool system;
  } cases[] = {
      {"C:\\Program Files\\Client\\", true}, {"C", true}, {"c:\\Program Files\\Client\\", false},  // case-sensitive
      {"D:\\Apps\\Client\\", false},         {"", false},
  };
  testing_support::SetEnv("SYSTEMDRIVE", "C:");
  for (const Case& c : cases) EXPECT_EQ(c.system, Udp().isSystemPath(c.path)) << c.path;
  testing_support::UnsetEnv("SYSTEMDRIVE");
  EXPECT_FALSE(Udp().isSystemPath("C:\\Program Files\\Client\\"));
  EXPECT_FALSE(Udp().isSystemPath("/"));
}

// Both ends of the range U+4E00 to U+9FFF belong to it, and the rows just outside pin the limits.
// Bytes that do not decode in the local code page give false, not an error.
TEST_F(UserDataTest, ContainChineseLooksForUnifiedIdeographs) {
  struct Case {
    unsigned codePage;  // as testing_support::LocalCodePage() gives it
    const char* text;
    bool cjk;
  } cases[] = {
      {0, "", false},
      {0, "D:/Apps/Client/", false},
      {0, "D:/\xE5\xAE\xA2\xE6\x88\xB7/", true},  // 客户
      {0, "\xE4\xB8\x80", true},                  // U+4E00, first
      {0, "\xE9\xBF\xBF", true},                  // U+9FFF, last
      {0, "\xE4\xB7\xBF", false},                 // U+4DFF, just below
      {0, "\xEA\x80\x80", false},                 // U+A000, just above
      {0, "\xE3\x81\x82", false},                 // Hiragana
      {0, "\xFF\xFE", false},                     // not UTF-8
      // Windows reads the ANSI code page.
      {936, "", false},
      {936, "D:/Apps/Client/", false},
      {936, "D:/\xBF\xCD\xBB\xA7/", true},  // 客户
      {936, "\xD2\xBB", true},              // U+4E00, first
      {936, "\xFD\x9B", true},              // U+9FA5, the last GBK has
      {936, "\xA4\xA2", false},             // Hiragana
      {936, "\xFF\xFE", false},             // no GBK character
      {1252, "D:/Apps/Client/", false},
      {1252, "D:/\xE5\xAE\xA2\xE6\x88\xB7/", false},  // UTF-8 bytes are Latin letters here
  };
  int checked = 0;
  for (const Case& c : cases) {
    // The same bytes mean different text elsewhere: "D:/\xE5\xAE\xA2\xE6\x88\xB7/" is expected to
    // be true under 0 and false under 1252. Only rows for the code page in use can be checked.
    if (c.codePage != testing_support::LocalCodePage()) continue;
    ++checked;
    EXPECT_EQ(c.cjk, Udp().containChinese(c.text)) << c.text;
  }
  // Without this a code page that has no rows would pass with nothing checked.
  if (checked == 0) GTEST_SKIP() << "no rows for code page " << testing_support::LocalCodePage();
}

// Before init the root and component are empty, so the creating accessors
// work relative to the current directory.
TEST_F(UserDataTest, AccessorsBeforeInitAreRelativeToTheCurrentDirectory) {
  const std::filesystem::path old = std::filesystem::current_path();
  // The current directory belongs to the whole process, so it is put back below. The checks in
  // between are EXPECT and not ASSERT, because an ASSERT that fails would return before that.
  std::filesystem::current_path(dir());
  CUserDataPath& u = Udp();
  EXPECT_EQ("", u.rootPath());
  EXPECT_FALSE(u.isLanguageChinese());
  EXPECT_EQ("", u.componentPath());
  EXPECT_EQ("", u.getDBPath());
  // The result is empty for want of a component, yet the Log directory is made, as the loop at the
  // end confirms; dumpPath does the same with Dump.
  EXPECT_EQ("", u.logPath());
  EXPECT_EQ("", u.dumpPath());
  EXPECT_EQ("", u.getVisitorDBPath("Visitor"));
  EXPECT_EQ("Capture/", u.capturePath());
  EXPECT_EQ("Video/", u.videoPath());
  EXPECT_EQ("Cert", u.getDeviceCertPath());
  EXPECT_EQ("Upgrade/", u.getUpgradePath());
  EXPECT_EQ("Backup/Import/", u.getImportDBPath());
  EXPECT_EQ("Backup/AutoBackup/", u.getAutoBackupFilePath());
  EXPECT_EQ("ABREM/", u.getABREMPath());
  EXPECT_EQ("libcrypto-1_1.dll", u.getLibcryptoPath());
  EXPECT_EQ("libssl-1_1.dll", u.getLibsslPath());
  std::filesystem::current_path(old);

  for (const char* d : {"Log", "Dump", "Capture", "Video", "Cert", "Upgrade", "Backup/Import"}) {
    EXPECT_TRUE(IsDirectory(dir() + d)) << d;
  }
  // These two accessors were called above as well, but they only compose a path and leave making
  // the directory to others.
  EXPECT_FALSE(Exists(dir() + "ABREM"));
  EXPECT_FALSE(Exists(dir() + "Backup/AutoBackup"));
}

TEST_F(UserDataTest, AccessorsComposeAndCreateBelowTheRoot) {
  MakeDirs(root());  // an existing root: init leaves its tree alone
  ASSERT_TRUE(Udp().init(app(), "Client", 0, 0));
  ASSERT_EQ(root(), Udp().rootPath());

  struct Case {
    const char* name;
    Accessor get;
    std::string expected;  // below root(), or whole when it starts with '/'
    bool creates;
  } cases[] = {
      {"componentPath", &CUserDataPath::componentPath, "Client/", true},
      {"getDBPath", &CUserDataPath::getDBPath, "Client/", true},
      {"logPath", &CUserDataPath::logPath, "Log/Client/", true},
      {"dumpPath", &CUserDataPath::dumpPath, "Dump/Client/", true},
      {"capturePath", &CUserDataPath::capturePath, "Capture/", true},
      {"videoPath", &CUserDataPath::videoPath, "Video/", true},
      {"getDeviceCertPath", &CUserDataPath::getDeviceCertPath, "Cert", true},
      {"getUpgradePath", &CUserDataPath::getUpgradePath, "Upgrade/", true},
      {"getVisitorDBPath", [](CUserDataPath& u) { return u.getVisitorDBPath("Guests"); }, "Guests/", true},
      {"getVisitorDBPath empty", [](CUserDataPath& u) { return u.getVisitorDBPath(""); }, "/", true},
      {"getImportDBPath", &CUserDataPath::getImportDBPath, "Backup/Import/", true},
      {"getAutoBackupFilePath", &CUserDataPath::getAutoBackupFilePath, "Backup/AutoBackup/", false},
      {"getABREMPath", &CUserDataPath::getABREMPath, "ABREM/", false},
  };
  for (const Case& c : cases) {
    // The accessor runs first because the next line looks for the directory it makes. root()
    // already ends in a slash, so an empty visitor name, expected as "/", gives root() with a
    // second slash.
    EXPECT_EQ(root() + c.expected, c.get(Udp())) << c.name;
    EXPECT_EQ(c.creates, IsDirectory(root() + c.expected)) << c.name;
  }
  EXPECT_EQ(app() + "libcrypto-1_1.dll", Udp().getLibcryptoPath());
  EXPECT_EQ(app() + "libssl-1_1.dll", Udp().getLibsslPath());
}

// Backup exists and Import does not: the accessor has to add the missing level and leave the file
// beside it untouched. AutoBackup is not made along with Import.
TEST_F(UserDataTest, ImportPathCreatesOnlyWhatIsMissing) {
  MakeDirs(root() + "Backup");
  WriteFile(root() + "Backup/keep.bak", "data");
  ASSERT_TRUE(Udp().init(app(), "Client", 0, 0));
  EXPECT_EQ(root() + "Backup/Import/", Udp().getImportDBPath());
  EXPECT_EQ("data", ReadFile(root() + "Backup/keep.bak"));
  EXPECT_FALSE(Exists(root() + "Backup/AutoBackup"));
}

// A regular file where a directory belongs turns the accessor's result empty.
// Each case gets an installation of its own; init itself succeeds.
TEST_F(UserDataTest, AccessorsAnswerEmptyWhenTheirDirectoryCannotBeMade) {
  struct Case {
    const char* blocker;  // below the root
    Accessor get;
  } cases[] = {
      {"Log", &CUserDataPath::logPath},
      {"Log/Client", &CUserDataPath::logPath},
      {"Dump", &CUserDataPath::dumpPath},
      {"Dump/Client", &CUserDataPath::dumpPath},
      {"Capture", &CUserDataPath::capturePath},
      {"Video", &CUserDataPath::videoPath},
      {"Cert", &CUserDataPath::getDeviceCertPath},
      {"Upgrade", &CUserDataPath::getUpgradePath},
      {"Guests", [](CUserDataPath& u) { return u.getVisitorDBPath("Guests"); }},
      {"Backup", &CUserDataPath::getImportDBPath},
      {"Backup/Import", &CUserDataPath::getImportDBPath},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Case 1, for example, has base dir() + "1/": init gets "1/Apps/Client/", which puts the root
    // at "1/UserData/", and the blocking file is "1/UserData/Log/Client".
    const std::string base = dir() + std::to_string(n++) + "/";
    const std::string blocker = base + "UserData/" + c.blocker;
    // Only the parent is made, so that the last part of the blocker's path is free to become a
    // regular file.
    MakeDirs(std::filesystem::path(blocker).parent_path().string());
    WriteFile(blocker, "");
    // Succeeds since no row blocks the component directory "Client" itself, which is what makes
    // init fail in the next test.
    ASSERT_TRUE(Udp().init(base + "Apps/Client/", "Client", 0, 0)) << c.blocker;
    EXPECT_EQ("", c.get(Udp())) << c.blocker;
  }
}

TEST_F(UserDataTest, ComponentPathIsCachedByTheFirstCallThatCreatesIt) {
  MakeDirs(root());
  WriteFile(root() + "Client", "");  // the component directory cannot be made yet
  // Although init fails, it keeps the root and the component: componentPath succeeds further down
  // without another init, once the blocking file is gone. The empty result in between is not
  // cached, or that later call could not succeed.
  ASSERT_FALSE(Udp().init(app(), "Client", 0, 0));
  EXPECT_EQ("", Udp().componentPath());
  EXPECT_EQ("", Udp().getDBPath());
  EXPECT_TRUE(IsDirectory(root() + "Log/Client"));  // tried along with it

  std::filesystem::remove(root() + "Client");
  std::filesystem::remove_all(root() + "Log");
  EXPECT_EQ(root() + "Client/", Udp().componentPath());
  EXPECT_TRUE(IsDirectory(root() + "Log/Client"));  // created again on the filling call

  // Filled: answered from memory, no directory is made again, and a new
  // root or component does not change it while the other accessors follow.
  std::filesystem::remove_all(root());
  EXPECT_EQ(root() + "Client/", Udp().componentPath());
  EXPECT_FALSE(Exists(root()));

  const std::string other = dir() + "Other/Apps/Client/";
  MakeDirs(dir() + "Other");
  // init succeeds for the new root, but the cache still holds the first one. componentPath and
  // getDBPath therefore stay at root() + "Client/", logPath moves to the new root with "Viewer",
  // and the directory for the component "Viewer" is not made.
  ASSERT_TRUE(Udp().init(other, "Viewer", 0, 0));
  EXPECT_EQ(root() + "Client/", Udp().componentPath());
  EXPECT_EQ(root() + "Client/", Udp().getDBPath());
  EXPECT_EQ(dir() + "Other/UserData/Log/Viewer/", Udp().logPath());
  EXPECT_FALSE(Exists(dir() + "Other/UserData/Viewer"));
}

TEST_F(UserDataTest, ConcurrentFirstCallsOfComponentPathAgree) {
  MakeDirs(root());
  WriteFile(root() + "Client", "");  // keeps init from filling the cache
  // Has to fail: a successful init would fill the cache, and the threads would then only read it.
  ASSERT_FALSE(Udp().init(app(), "Client", 0, 0));
  std::filesystem::remove(root() + "Client");

  // All threads wait at the gate so that their first calls overlap.
  std::vector<std::string> seen(8);
  std::atomic<int> waiting{0};
  std::vector<std::thread> threads;
  // s refers to one element of a vector that is not resized again, so each thread writes a string
  // of its own and needs no lock.
  for (std::string& s : seen) {
    threads.emplace_back([&] {
      // Each thread counts itself in and then spins; the eighth brings the count to seen.size()
      // and opens the gate for all of them.
      waiting.fetch_add(1);
      while (waiting.load() < static_cast<int>(seen.size())) std::this_thread::yield();
      s = Udp().componentPath();
    });
  }
  // The strings may be read only after the joins, which make the writes of the threads visible
  // here.
  for (std::thread& t : threads) t.join();
  for (const std::string& s : seen) EXPECT_EQ(root() + "Client/", s);
}

}  // namespace
}  // namespace userdata_test
