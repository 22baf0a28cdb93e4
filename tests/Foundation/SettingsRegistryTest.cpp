// The settings registry against the code: every KORVEX_* name the library,
// its stand-ins and the tool read is listed, and defaults are what
// Settings::GetOrDefault answers; Settings::Ref as per-event readers use it.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "Common/LibraryOptions.h"
#include "CommonMethodLib/Version.h"
#include "EventUpload/Transport/DirectTransport.h"
#include "Runtime/Settings.h"
#include "Runtime/SettingsRegistry.h"
#include "support/Platform.h"

namespace {

using comm_methodlib::CDirectTransport;
using comm_methodlib::CLibraryOptions;
using comm_methodlib::runtime::Settings;
using comm_methodlib::runtime::SettingsRegistry;

TEST(SettingsRegistryTest, EveryNameTheCodeReadsIsListed) {
  const std::filesystem::path root = std::filesystem::path(CML_TEST_SOURCE_DIR) / ".." / "..";
  const std::regex name("\"(KORVEX_[A-Z0-9_]*[A-Z0-9])_?\"");
  std::set<std::string> found;
  for (const char* dir : {"src", "standins", "tools"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / dir)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h" && ext != ".cc") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      const std::string s = text.str();
      for (std::sregex_iterator it(s.begin(), s.end(), name), end; it != end; ++it) found.insert((*it)[1]);
    }
  }
  ASSERT_FALSE(found.empty());
  for (const std::string& n : found) {
    // "KORVEX_USAGE_URL_" + region is the family KORVEX_USAGE_URL_<N>.
    const bool listed = SettingsRegistry::Find(n) != nullptr || SettingsRegistry::Find(n + "_1") != nullptr;
    EXPECT_TRUE(listed) << n << " is read but not in the registry";
  }
}

TEST(SettingsRegistryTest, FamiliesAndDefaultsAreFound) {
  ASSERT_NE(nullptr, SettingsRegistry::Find("KORVEX_USAGE_URL_7"));
  EXPECT_STREQ("KORVEX_USAGE_URL_<N>", SettingsRegistry::Find("KORVEX_USAGE_URL_7")->name);
  EXPECT_EQ(nullptr, SettingsRegistry::Find("KORVEX_USAGE_URL_x"));
  EXPECT_EQ(nullptr, SettingsRegistry::Find("KORVEX_NOT_A_SETTING"));
  // Code that needs a default as a number takes it from the registry.
  EXPECT_EQ(2000, SettingsRegistry::DefaultNumber("KORVEX_SHUTDOWN_TIMEOUT_MS"));
  EXPECT_EQ(0, SettingsRegistry::DefaultNumber("KORVEX_USAGE_URL"));
  EXPECT_EQ(0, SettingsRegistry::DefaultNumber("KORVEX_NOT_A_SETTING"));

  testing_support::UnsetEnv("KORVEX_SHUTDOWN_TIMEOUT_MS");
  Settings::Reload();
  EXPECT_EQ("2000", Settings::GetOrDefault("KORVEX_SHUTDOWN_TIMEOUT_MS"));
  testing_support::SetEnv("KORVEX_SHUTDOWN_TIMEOUT_MS", "750");
  Settings::Reload();
  EXPECT_EQ("750", Settings::GetOrDefault("KORVEX_SHUTDOWN_TIMEOUT_MS"));
  // Ref gives Get's value; one taken before a Reload still reads as it was.
  const std::string& before = Settings::Ref("KORVEX_SHUTDOWN_TIMEOUT_MS");
  EXPECT_EQ("750", before);
  testing_support::UnsetEnv("KORVEX_SHUTDOWN_TIMEOUT_MS");
  Settings::Reload();
  EXPECT_EQ("", Settings::Ref("KORVEX_SHUTDOWN_TIMEOUT_MS"));
  EXPECT_EQ("750", before);
}

// One rule, name by name: set in code, else the environment, else the
// default; an empty value in code reads as unset; unset() returns to the
// environment; a reload of the environment keeps the values in code.
TEST(LibraryOptionsTest, PrecedenceTable) {
  const char* kName = "KORVEX_USAGE_TIMEOUT_MS";  // default 15000
  struct Row {
    const char* env;   // null: unset
    const char* code;  // null: not set in code
    const char* expected;
  };
  const Row rows[] = {
      {nullptr, nullptr, "15000"}, {"700", nullptr, "700"}, {nullptr, "900", "900"},
      {"700", "900", "900"},       {"700", "", "15000"},    {nullptr, "", "15000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("env=") + (row.env ? row.env : "(unset)") + " code=" + (row.code ? row.code : "(none)"));
    if (row.env)
      testing_support::SetEnv(kName, row.env);
    else
      testing_support::UnsetEnv(kName);
    CLibraryOptions::reloadEnvironment();
    ASSERT_TRUE(row.code ? CLibraryOptions::set(kName, row.code) : CLibraryOptions::unset(kName));
    EXPECT_EQ(row.expected, CLibraryOptions::get(kName));
    EXPECT_EQ(CLibraryOptions::get(kName), Settings::GetOrDefault(kName));
    // The environment read again does not displace a value in code.
    testing_support::SetEnv(kName, "111");
    CLibraryOptions::reloadEnvironment();
    EXPECT_EQ(row.code ? std::string(*row.code ? row.code : "15000") : std::string("111"), CLibraryOptions::get(kName));
    ASSERT_TRUE(CLibraryOptions::unset(kName));
    EXPECT_EQ("111", CLibraryOptions::get(kName));
  }
  testing_support::UnsetEnv(kName);
  CLibraryOptions::reloadEnvironment();
}

TEST(LibraryOptionsTest, RefusesUnknownNamesAndTheMakersSettings) {
  for (const char* name : {"KORVEX_NOT_A_SETTING", "USAGE_URL", "", "KORVEX_USAGE_REGION", "KORVEX_PLATFORM_URL",
                           "KORVEX_LOG_BACKGROUND"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(CLibraryOptions::set(name, "1"));
    EXPECT_FALSE(CLibraryOptions::unset(name));
  }
  // Every other registry entry is accepted, a family's member included.
  for (const auto& info : comm_methodlib::runtime::SettingsRegistry::All()) {
    std::string name = info.name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, "_<N>") == 0) name.replace(name.size() - 3, 3, "3");
    if (comm_methodlib::runtime::SettingsRegistry::ReadByMakerModule(name)) continue;
    EXPECT_TRUE(CLibraryOptions::unset(name)) << name;
  }
}

// The regional URL in force comes before the general one, wherever each is
// set; the base library answers when code sets neither.
TEST(LibraryOptionsTest, UsageUrlPrecedence) {
  const auto region = static_cast<Base::libcurlUtil::enumRegionType>(3);
  struct Row {
    const char *envRegional, *envGeneral, *codeRegional, *codeGeneral, *expected;
  };
  const Row rows[] = {
      {nullptr, nullptr, nullptr, nullptr, ""},
      {nullptr, "http://127.0.0.1/e", nullptr, nullptr, "http://127.0.0.1/e"},
      {"http://127.0.0.1/er", "http://127.0.0.1/e", nullptr, nullptr, "http://127.0.0.1/er"},
      {nullptr, "http://127.0.0.1/e", nullptr, "http://127.0.0.1/c", "http://127.0.0.1/c"},
      {"http://127.0.0.1/er", nullptr, nullptr, "http://127.0.0.1/c", "http://127.0.0.1/er"},
      {"http://127.0.0.1/er", nullptr, "http://127.0.0.1/cr", "http://127.0.0.1/c", "http://127.0.0.1/cr"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    auto put = [](const char* name, const char* value) {
      value ? testing_support::SetEnv(name, value) : testing_support::UnsetEnv(name);
    };
    put("KORVEX_USAGE_URL_3", row.envRegional);
    put("KORVEX_USAGE_URL", row.envGeneral);
    CLibraryOptions::reloadEnvironment();
    row.codeRegional ? CLibraryOptions::set("KORVEX_USAGE_URL_3", row.codeRegional)
                     : CLibraryOptions::unset("KORVEX_USAGE_URL_3");
    row.codeGeneral ? CLibraryOptions::set("KORVEX_USAGE_URL", row.codeGeneral)
                    : CLibraryOptions::unset("KORVEX_USAGE_URL");
    EXPECT_EQ(row.expected, CDirectTransport::Url(region));
  }
  testing_support::UnsetEnv("KORVEX_USAGE_URL_3");
  testing_support::UnsetEnv("KORVEX_USAGE_URL");
  CLibraryOptions::unset("KORVEX_USAGE_URL_3");
  CLibraryOptions::unset("KORVEX_USAGE_URL");
  CLibraryOptions::reloadEnvironment();
}

TEST(LibraryOptionsTest, VersionIsTheProjects) { EXPECT_STREQ(CML_VERSION_STRING, comm_methodlib::libraryVersion()); }

}  // namespace
