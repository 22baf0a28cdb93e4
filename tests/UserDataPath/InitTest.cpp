/*
 * Runs init() against real directories in a temporary installation and checks which data root it
 * picks, what it creates there and what the accessors answer after a refusal. The tests go through
 * one singleton, so calls inside a test build on each other: several first make a successful init
 * and then check what a later, failing one leaves behind. With no system drive set, the root lies
 * two levels above the application directory; after UseSystemDrive() it lies in the public folder,
 * where brand and product show in its name.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Fixture.h"

namespace userdata_test {
namespace {

// The order is whatever the directory iteration yields, so a comparison with a literal list has to
// sort first. Throws when the directory does not exist.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    names.push_back(e.path().generic_string());  // with / on every system
  }
  return names;
}

// The root does not exist beforehand, which is why the whole set of directories appears;
// InitLeavesAnExistingRootAlone shows the shorter set. Version and product are given as 0, so no
// setup file is needed.
TEST_F(UserDataTest, InitOffTheSystemDriveBuildsTheTreeTwoLevelsUp) {
  ASSERT_TRUE(Udp().init(app(), "Client", 0, 0));
  EXPECT_EQ(root(), Udp().rootPath());
  for (const char* d : {"Dump", "Log", "Capture", "Video", "ABREM", "Backup", "Backup/AutoBackup", "Backup/Import",
                        "Client", "Log/Client", "Dump/Client"}) {
    EXPECT_TRUE(IsDirectory(root() + d)) << d;
  }
  EXPECT_FALSE(Exists(dir() + "Apps"));  // the application directory is not touched
}

// On POSIX a backslash is an ordinary file name character, so without the conversion
// "Apps\Client\" would count as one level and the root would land too high.
TEST_F(UserDataTest, InitNormalisesABackslashedApplicationDirectory) {
  ASSERT_TRUE(Udp().init(dir() + "Apps\\Client\\", "Client", 0, 0));
  EXPECT_EQ(root(), Udp().rootPath());
  EXPECT_TRUE(IsDirectory(root() + "Client"));
}

TEST_F(UserDataTest, InitLeavesAnExistingRootAlone) {
  MakeDirs(root());
  ASSERT_TRUE(Udp().init(app(), "Client", 0, 0));
  // Only the component's own directories and their parents Log and Dump are added; Capture, Video,
  // ABREM and Backup are not made in a root that already exists.
  std::vector<std::string> made = Entries(root());
  std::sort(made.begin(), made.end());
  EXPECT_EQ((std::vector<std::string>{root() + "Client", root() + "Dump", root() + "Dump/Client", root() + "Log",
                                      root() + "Log/Client"}),
            made);
}

TEST_F(UserDataTest, InitOnTheSystemDriveUsesThePublicFolder) {
  const std::string pub = UseSystemDrive();
  // The version selects the brand (0 or 1) and the product the suffix. A product without a suffix
  // leaves the base ending in a space with no separator, so {0, 4} gives "Korvex-5800 UserData/"
  // directly in the public folder. The negative sample is -2 because -1 means "read it from the
  // setup file".
  struct Case {
    int version;
    int product;
    const char* base;  // below the public folder
  } cases[] = {
      {0, 0, "Korvex-5800 Varnok/"},   {0, 1, "Korvex-5800 QZ/"}, {0, 2, "Korvex-5800 RK/"},
      {0, 3, "Korvex-5800 Tellimar/"}, {0, 4, "Korvex-5800 "},    {0, 5, "Korvex-5800 GW/"},
      {0, 6, "Korvex-5800 HX/"},       {0, 7, "Korvex-5800 MJ/"}, {0, 8, "Korvex-5800 "},
      {0, 9, "Korvex-5800 "},          {0, -2, "Korvex-5800 "},   {1, 0, "Lumeria Varnok/"},
      {1, 7, "Lumeria MJ/"},           {1, 4, "Lumeria "},
  };
  for (const Case& c : cases) {
    const std::string expected = pub + "/" + c.base + "UserData/";
    ASSERT_TRUE(Udp().init(app(), "Client", c.version, c.product)) << expected;
    EXPECT_EQ(expected, Udp().rootPath());
    EXPECT_TRUE(IsDirectory(expected + "Backup/Import")) << expected;
  }
  // This is where the rule for other drives would have put the data.
  EXPECT_FALSE(Exists(root()));
}

TEST_F(UserDataTest, InitRejectsAnUnknownBrandBeforeTouchingAnything) {
  const std::string pub = UseSystemDrive();
  // A successful init first, so that there is a root and a component which the refused calls could
  // disturb.
  ASSERT_TRUE(Udp().init(app(), "Client", 0, 0));
  const std::string firstRoot = Udp().rootPath();
  const std::vector<std::string> before = Entries(dir());

  // Directory, component and product all differ from the first call, so a partly applied init
  // would show in the tree, the root or the log path.
  for (int version : {2, -5, 100}) {
    EXPECT_FALSE(Udp().init(dir() + "Other/", "Viewer", version, 1)) << version;
  }
  EXPECT_EQ(before, Entries(dir()));
  EXPECT_EQ(firstRoot, Udp().rootPath());
  EXPECT_EQ(firstRoot + "Log/Client/", Udp().logPath());  // component kept too
  // The application directory is replaced all the same.
  EXPECT_EQ(dir() + "Other/libssl-1_1.dll", Udp().getLibsslPath());
}

// An empty component is refused earlier than an unknown brand: here even the application directory
// keeps its old value.
TEST_F(UserDataTest, InitWithoutComponentChangesNothing) {
  ASSERT_TRUE(Udp().init(app(), "Client", 0, 0));
  const std::vector<std::string> before = Entries(dir());
  EXPECT_FALSE(Udp().init(dir() + "Other/", "", 0, 0));
  EXPECT_EQ(before, Entries(dir()));
  EXPECT_EQ(root(), Udp().rootPath());
  EXPECT_EQ(app() + "libssl-1_1.dll", Udp().getLibsslPath());
}

TEST_F(UserDataTest, InitFailsWhenTheRootOrBaseCannotBeMade) {
  // Off the system drive: the root's parent is a regular file.
  WriteFile(dir() + "Blocked", "");
  // Two levels above Blocked/Apps/Client/ is Blocked/, so the root would be Blocked/UserData/,
  // below a regular file.
  EXPECT_FALSE(Udp().init(dir() + "Blocked/Apps/Client/", "Client", 0, 0));
  EXPECT_EQ("", Udp().rootPath());

  // On it: the product base directory is a regular file, or the public
  // folder is missing.
  const std::string pub = UseSystemDrive();
  // Product 1 with version 0 has exactly this base directory.
  WriteFile(pub + "/Korvex-5800 QZ", "");
  EXPECT_FALSE(Udp().init(app(), "Client", 0, 1));
  // SYSTEMDRIVE is still set, so the public folder rule still applies and init fails instead of
  // falling back to root(), as the last check confirms.
  std::filesystem::remove_all(dir() + "C/Users");
  EXPECT_FALSE(Udp().init(app(), "Client", 0, 0));
  EXPECT_EQ("", Udp().rootPath());
  EXPECT_FALSE(Exists(root()));
}

TEST_F(UserDataTest, InitKeepsAnUnpairedDotDotAndStillSucceeds) {
  // One level below a directory: the root climbs past it, which the text
  // normalisation cannot express. Relative to the current directory so the
  // root stays inside the temporary directory.
  MakeDirs(dir() + "cwd");
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir() + "cwd");
  // Seen from cwd/, "Client/../.." is the temporary directory itself, so the relative root names
  // the same place as root().
  const bool ok = Udp().init("Client\\", "Client", 0, 0);
  const std::string component = Udp().componentPath();
  // Restored before the first assertion: a failing ASSERT leaves the test at once and would
  // otherwise keep the process in a directory that is about to be removed.
  std::filesystem::current_path(old);
  ASSERT_TRUE(ok);
  EXPECT_EQ("Client/../../UserData/", Udp().rootPath());
  EXPECT_EQ("Client/../../UserData/Client/", component);
  EXPECT_TRUE(IsDirectory(root() + "Client"));
}

// The -1 values come from the setup file; the product shows in the root on
// the system drive, the brand in whether init succeeds.
TEST_F(UserDataTest, InitReadsMissingValuesFromTheSetupFile) {
  const std::string pub = UseSystemDrive();
  // The base is compared only where init succeeds, the translator flag in every row. "12abc" reads
  // as 12, which has no suffix, and "abc" as 0, which is Varnok, while an empty product is not
  // taken as 0. Arguments replace the file's brand and product but not its translator, and the
  // flag is stored even when the file's brand is refused.
  struct Case {
    const char* name;
    std::string xml;
    int version;
    int product;
    bool ok;
    const char* base;  // below the public folder
    bool chinese;
  } cases[] = {
      {"all from file", SetupXml("7", "1", "1"), -1, -1, true, "Lumeria MJ/", true},
      {"atoi prefix", SetupXml("12abc", "0", "0"), -1, -1, true, "Korvex-5800 ", false},
      {"no digits", SetupXml("abc", "0", "2"), -1, -1, true, "Korvex-5800 Varnok/", false},
      {"empty product", SetupXml("", "1", "1"), -1, -1, true, "Lumeria ", true},
      {"no product element", "<Configs><VersionType><Value>0</Value></VersionType></Configs>", -1, -1, true,
       "Korvex-5800 ", false},
      {"arguments win", SetupXml("7", "0", "1"), 1, 3, true, "Lumeria Tellimar/", true},
      {"only product read", SetupXml("2", "5", "0"), 0, -1, true, "Korvex-5800 RK/", false},
      {"brand 2 in file", SetupXml("0", "2", "1"), -1, 0, false, "", true},
      {"empty brand", SetupXml("0", "", "0"), -1, 0, false, "", false},
      {"malformed", "<Configs><VersionType><Value>0", -1, 0, false, "", false},
      {"line feeds only", "\n\n", -1, 0, false, "", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A directory per row, so that no row reads the setup file of another. On the system drive the
    // root does not depend on it.
    const std::string appPath = dir() + "app" + std::to_string(n++) + "/";
    WriteSetup(appPath, c.xml);
    EXPECT_EQ(c.ok, Udp().init(appPath, "Client", c.version, c.product)) << c.name;
    if (c.ok) {
      EXPECT_EQ(pub + "/" + c.base + "UserData/", Udp().rootPath()) << c.name;
    }
    EXPECT_EQ(c.chinese, Udp().isLanguageChinese()) << c.name;
  }
}

TEST_F(UserDataTest, InitFallsBackToTheDataFile) {
  const std::string pub = UseSystemDrive();
  // The first setup file exists but is empty, which counts as unreadable, so product 5 and brand 1
  // come from the second.
  WriteSetup(app(), "");
  WriteSetup(app(), SetupXml("5", "1", "1"), "Setup.xml.data");
  ASSERT_TRUE(Udp().init(app(), "Client", -1, -1));
  EXPECT_EQ(pub + "/Lumeria GW/UserData/", Udp().rootPath());
  EXPECT_TRUE(Udp().isLanguageChinese());
}

TEST_F(UserDataTest, AnUnreadableSetupFileLeavesTheTranslatorFlag) {
  WriteSetup(app(), SetupXml("0", "0", "1"));
  ASSERT_TRUE(Udp().init(app(), "Client", -1, -1));
  ASSERT_TRUE(Udp().isLanguageChinese());
  const std::string bare = dir() + "Bare/Apps/Client/";
  // Only the parent of the new root is made; there is no setup file below it.
  MakeDirs(dir() + "Bare");
  EXPECT_FALSE(Udp().init(bare, "Client", -1, 0));  // no brand to read
  // With both values given, init succeeds without a setup file, and the flag still holds what the
  // first init read.
  EXPECT_TRUE(Udp().init(bare, "Client", 0, 0));
  EXPECT_TRUE(Udp().isLanguageChinese());
}

}  // namespace
}  // namespace userdata_test
