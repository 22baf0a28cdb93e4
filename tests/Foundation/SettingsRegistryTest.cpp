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

#include "Runtime/Settings.h"
#include "Runtime/SettingsRegistry.h"

namespace {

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

  unsetenv("KORVEX_SHUTDOWN_TIMEOUT_MS");
  Settings::Reload();
  EXPECT_EQ("2000", Settings::GetOrDefault("KORVEX_SHUTDOWN_TIMEOUT_MS"));
  setenv("KORVEX_SHUTDOWN_TIMEOUT_MS", "750", 1);
  Settings::Reload();
  EXPECT_EQ("750", Settings::GetOrDefault("KORVEX_SHUTDOWN_TIMEOUT_MS"));
  // Ref gives Get's value; one taken before a Reload still reads as it was.
  const std::string& before = Settings::Ref("KORVEX_SHUTDOWN_TIMEOUT_MS");
  EXPECT_EQ("750", before);
  unsetenv("KORVEX_SHUTDOWN_TIMEOUT_MS");
  Settings::Reload();
  EXPECT_EQ("", Settings::Ref("KORVEX_SHUTDOWN_TIMEOUT_MS"));
  EXPECT_EQ("750", before);
}

}  // namespace
