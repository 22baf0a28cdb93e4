#ifndef TESTS_USERDATAPATH_FIXTURE_H_
#define TESTS_USERDATAPATH_FIXTURE_H_

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "Runtime/Settings.h"
#include "UserDataPath/UserDataPath.h"
#include "support/Platform.h"
#include "support/TempDir.h"

namespace userdata_test {

using comm_methodlib::CUserDataPath;
using testing_support::Exists;
using testing_support::IsDirectory;
using testing_support::MakeDirs;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

inline CUserDataPath& Udp() { return Base::CSingleton<CUserDataPath>::Instance(); }

// A temporary installation: the application directory sits two levels below
// the temporary directory, so off the system drive the data root is
// dir() + "UserData/". Each test runs in a process of its own, so the
// singleton and its component-path cache start fresh.
class UserDataTest : public testing::Test {
 protected:
  void SetUp() override {
    testing_support::UnsetEnv("SYSTEMDRIVE");
    testing_support::UnsetEnv("USERPROFILE");
    UseDataRoot(nullptr);
  }

  // Sets or (null) clears the data-root override for the next init.
  static void UseDataRoot(const char* value) {
    if (value == nullptr) {
      testing_support::UnsetEnv("KORVEX_DATA_ROOT");
    } else {
      testing_support::SetEnv("KORVEX_DATA_ROOT", value);
    }
    comm_methodlib::runtime::Settings::Reload();
  }

  const std::string& dir() const { return dir_.path(); }
  std::string app() const { return dir() + "Apps/Client/"; }
  std::string root() const { return dir() + "UserData/"; }

  // Makes every absolute path "on the system drive", whose public folder is
  // then dir() + "C/Users/Public".
  std::string UseSystemDrive() {
    testing_support::SetEnv("SYSTEMDRIVE", (dir() + "C").c_str());
    const std::string publicDir = dir() + "C/Users/Public";
    MakeDirs(publicDir);
    return publicDir;
  }

  void WriteSetup(const std::string& appPath, const std::string& xml, const std::string& name = "Setup.xml.benchmark") {
    MakeDirs(appPath + "maintain");
    WriteFile(appPath + "maintain/" + name, xml);
  }

  static std::string SetupXml(const std::string& product, const std::string& version, const std::string& translator) {
    return "<Configs><ProductType><Value>" + product + "</Value></ProductType>" + "<VersionType><Value>" + version +
           "</Value></VersionType>" + "<Translator><Value>" + translator + "</Value></Translator></Configs>";
  }

  TempDir dir_;
};

}  // namespace userdata_test

#endif  // TESTS_USERDATAPATH_FIXTURE_H_
