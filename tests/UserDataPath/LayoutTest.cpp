// The data-root override and layout(), the computation init is built on:
// layout() creates nothing and names exactly what the accessors answer.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Fixture.h"
#include "support/LogCapture.h"
#include "support/Platform.h"

namespace userdata_test {
namespace {

// Sorted, so that listings taken before and after a call compare equal whatever order the
// iteration yields. Native separators are fine because the results are compared only with each
// other.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    names.push_back(e.path().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(UserDataTest, DataRootOverrideReplacesBothRules) {
  const std::string chosen = dir() + "chosen/UserData";
  // Only the parent is made here, because init creates the root itself but no missing levels above
  // it.
  MakeDirs(dir() + "chosen");
  UseDataRoot(chosen.c_str());  // without the trailing separator
  // The first pass creates the tree; the second finds the root already there and shows that a
  // system drive does not take precedence over the override.
  for (bool systemDrive : {false, true}) {
    if (systemDrive) UseSystemDrive();
    ASSERT_TRUE(Udp().init(app(), "Client", 0, 0)) << systemDrive;
    EXPECT_EQ(chosen + "/", Udp().rootPath());
  }
  for (const char* d : {"Dump", "Log", "Capture", "Video", "ABREM", "Backup/AutoBackup", "Backup/Import", "Client",
                        "Log/Client", "Dump/Client"}) {
    EXPECT_TRUE(IsDirectory(chosen + "/" + d)) << d;
  }
  // Neither of the two replaced rules may have left anything at its own location; brand 0 with
  // product 0 would have used the Varnok folder.
  EXPECT_FALSE(Exists(root()));
  EXPECT_FALSE(Exists(dir() + "C/Users/Public/Korvex-5800 Varnok"));
}

TEST_F(UserDataTest, UnusableDataRootOverrideFailsInit) {
  struct Case {
    const char* value;
    const char* failure;  // layout().failure contains this
  } cases[] = {
      {"relative/UserData/", "KORVEX_DATA_ROOT 'relative/UserData/' is not an absolute path"},
      {"./UserData", "is not an absolute path"},
  };
  for (const Case& c : cases) {
    // UseDataRoot() also reloads the settings, so the next call sees the new value.
    UseDataRoot(c.value);
    // A bad override is an error, not a reason to fall back: without it this same call would
    // succeed two levels above the application directory.
    EXPECT_FALSE(Udp().init(app(), "Client", 0, 0)) << c.value;
    // init returns only a bool, so the reason is taken from layout() with the same arguments.
    EXPECT_NE(std::string::npos, Udp().layout(app(), "Client", 0, 0).failure.find(c.failure)) << c.value;
  }
  // An absolute root whose parent is missing is made one level only, as
  // the default root is.
  UseDataRoot((dir() + "missing/UserData/").c_str());
  EXPECT_FALSE(Udp().init(app(), "Client", 0, 0));
  EXPECT_FALSE(Exists(dir() + "missing"));
}

// After init the accessors answer what layout() said beforehand, for each
// rule that chooses the root.
TEST_F(UserDataTest, LayoutCreatesNothingAndMatchesTheAccessors) {
  struct Case {
    const char* rule;
    bool systemDrive;
    bool override;
  } cases[] = {
      {"two levels above the application directory", false, false},
      {"public folder", true, false},
      {"KORVEX_DATA_ROOT", false, true},
  };
  for (const Case& c : cases) {
    TempDir scratch;
    // Environment variables outlive a row, so each row sets or clears both. The last one would
    // otherwise still see the system drive of the row before it.
    if (c.systemDrive) {
      testing_support::SetEnv("SYSTEMDRIVE", (scratch.path() + "C").c_str());
      MakeDirs(scratch.path() + "C/Users/Public");
    } else {
      testing_support::UnsetEnv("SYSTEMDRIVE");
    }
    // The temporary string lives until the end of the full expression, so the pointer stays valid
    // for the whole call.
    UseDataRoot(c.override ? (scratch.path() + "Data/").c_str() : nullptr);
    const std::string appPath = scratch.path() + "Apps/Client/";
    // Product 1, version 0 and translator 1, in SetupXml's argument order; the two -1 arguments
    // below make layout() take the first two from here.
    WriteSetup(appPath, SetupXml("1", "0", "1"));
    const std::vector<std::string> before = Tree(scratch.path());

    // Taken before init runs, so the later comparisons set a prediction against what init really
    // did.
    const CUserDataPath::Layout l = Udp().layout(appPath, "Viewer", -1, -1);
    EXPECT_EQ(before, Tree(scratch.path())) << c.rule;  // nothing made
    EXPECT_EQ("", l.failure) << c.rule;
    EXPECT_EQ(c.rule, l.rootRule);
    EXPECT_EQ(appPath + "maintain/Setup.xml.benchmark", l.setupFile) << c.rule;
    EXPECT_EQ(0, l.versionType);
    EXPECT_EQ(1, l.productType);
    EXPECT_EQ(1, l.translator);
    // Lists what init is going to create, so none of it may be there yet.
    for (const std::string& d : l.directories) EXPECT_FALSE(Exists(d)) << d;

    ASSERT_TRUE(Udp().init(appPath, "Viewer", -1, -1)) << c.rule;
    EXPECT_EQ(l.root, Udp().rootPath());
    // The component-path cache keeps the first case's directory, so that
    // accessor is compared only there.
    if (&c == &cases[0]) {
      EXPECT_EQ(l.componentPath, Udp().componentPath());
      EXPECT_EQ(l.logPropertiesPath, Udp().logPropertiesPath());
    }
    // The left side was computed before init and the right side is asked after it.
    const std::pair<std::string, std::string> pairs[] = {
        {l.logPath, Udp().logPath()},
        {l.dumpPath, Udp().dumpPath()},
        {l.capturePath, Udp().capturePath()},
        {l.videoPath, Udp().videoPath()},
        {l.certPath, Udp().getDeviceCertPath()},
        {l.upgradePath, Udp().getUpgradePath()},
        {l.importPath, Udp().getImportDBPath()},
        {l.autoBackupPath, Udp().getAutoBackupFilePath()},
        {l.abremPath, Udp().getABREMPath()},
        {l.libcryptoPath, Udp().getLibcryptoPath()},
        {l.libsslPath, Udp().getLibsslPath()},
    };
    for (const auto& p : pairs) EXPECT_EQ(p.first, p.second) << c.rule;
    for (const std::string& d : l.directories) {
      // The same cache matters here: in later rows init works with the first row's component
      // directory, so this row's own is left out of the check.
      if (&c == &cases[0] || d != l.componentPath) {
        EXPECT_TRUE(IsDirectory(d)) << d;
      }
    }
  }
}

// Why init would refuse, in one line naming what was looked at.
TEST_F(UserDataTest, LayoutSaysWhyInitWouldFail) {
  // The product is passed as 0 in every row, so only the version can send layout() to the setup
  // file. The two rows about names also give a valid version, which leaves the name as the only
  // cause of failure.
  struct Case {
    const char* name;
    const char* setup;  // nullptr: no setup file
    std::string component;
    int version;
    std::vector<std::string> parts;  // each in the failure text
  } cases[] = {
      {"no setup file",
       nullptr,
       "Viewer",
       -1,
       {"no setup file could be read", "maintain/Setup.xml.benchmark: missing", "maintain/Setup.xml.data: missing"}},
      {"malformed", "<Configs><VersionType>", "Viewer", -1, {"Setup.xml.benchmark is not well-formed XML"}},
      {"brand 2 read",
       "<Configs><VersionType><Value>2</Value></VersionType></Configs>",
       "Viewer",
       -1,
       {"version type 2 read from", "Setup.xml.benchmark is not 0 or 1"}},
      {"no version element", "<Configs/>", "Viewer", -1, {"has no /Configs/VersionType/Value"}},
      {"brand 5 given", nullptr, "Viewer", 5, {"version type 5 is not 0 or 1"}},
      {"empty name", nullptr, "", 0, {"the component name is empty"}},
      {"climbing name", nullptr, "../x", 0, {"component name '../x' is not one path component"}},
  };
  for (const Case& c : cases) {
    TempDir scratch;
    const std::string appPath = scratch.path() + "Apps/Client/";
    // With nullptr not even the maintain directory is made, so both candidate files are reported
    // missing.
    if (c.setup != nullptr) WriteSetup(appPath, c.setup);
    const CUserDataPath::Layout l = Udp().layout(appPath, c.component, c.version, 0);
    for (const std::string& part : c.parts) {
      EXPECT_NE(std::string::npos, l.failure.find(part)) << c.name << ": " << l.failure;
    }
    // Holds for the first row too, where the text covers two files.
    EXPECT_EQ(std::string::npos, l.failure.find('\n')) << c.name;
  }
}

// One read, one parse: a malformed setup file is reported once per init.
TEST_F(UserDataTest, InitParsesTheSetupFileOnce) {
  // The closing Configs tag is absent, so parsing fails. Version and product are both requested
  // from the file, and a parse for each value would log the failure more than once.
  WriteSetup(app(), "<Configs><VersionType><Value>0</Value>");
  // Has to exist before init runs in order to catch its messages.
  testing_support::LogCapture log;
  EXPECT_FALSE(Udp().init(app(), "Client", -1, -1));
  // The search text must match the logged message letter for letter, including its spelling. There
  // is no second setup file that could add a report.
  EXPECT_EQ(1u, log.matching("read xml faild").size()) << log.text();
}

}  // namespace
}  // namespace userdata_test
