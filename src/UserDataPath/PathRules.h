#ifndef USERDATAPATH_PATHRULES_H_
#define USERDATAPATH_PATHRULES_H_

// How each path of the user data service is composed, private to the
// library. The accessors, which create what they name, and
// CUserDataPath::layout(), which creates nothing, both compose through these,
// so a report always shows what the accessors answer.

#include <string>

#include "Common/Constants.h"
#include "Runtime/Env.h"

namespace comm_methodlib {
namespace path_rules {

// A component name is one path component: a name that climbs out of the
// root, names a deeper directory or one the system renames (Windows drops
// trailing dots) would place the component's files anywhere.
inline bool isComponentName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos && runtime::KeepsEntryName(name);
}

// Below a data root `root`, which ends with '/'.
inline std::string component(const std::string& root, const std::string& name) { return root + name + "/"; }
inline std::string logDir(const std::string& root) { return root + "Log/"; }
inline std::string log(const std::string& root, const std::string& name) { return logDir(root) + name + "/"; }
inline std::string dumpDir(const std::string& root) { return root + "Dump/"; }
inline std::string dump(const std::string& root, const std::string& name) { return dumpDir(root) + name + "/"; }
inline std::string capture(const std::string& root) { return root + "Capture/"; }
inline std::string video(const std::string& root) { return root + "Video/"; }
inline std::string cert(const std::string& root) { return root + "Cert"; }
inline std::string upgrade(const std::string& root) { return root + "Upgrade/"; }
inline std::string backup(const std::string& root) { return root + "Backup/"; }
inline std::string import(const std::string& root) { return backup(root) + "Import/"; }
inline std::string autoBackup(const std::string& root) { return backup(root) + "AutoBackup/"; }
inline std::string abrem(const std::string& root) { return root + "ABREM/"; }

// In the component directory `componentDir` (ends with '/').
inline std::string logProperties(const std::string& componentDir, const std::string& name) {
  return componentDir + name + ".log4cxx.properties";
}

// Below the application directory `appPath` (ends with a separator).
inline std::string libcrypto(const std::string& appPath) { return appPath + "libcrypto-1_1.dll"; }
inline std::string libssl(const std::string& appPath) { return appPath + "libssl-1_1.dll"; }
inline std::string logTemplate(const std::string& appPath) {
  return appPath + g_maintainDir + g_logPropertiesBenchmark;
}

}  // namespace path_rules
}  // namespace comm_methodlib

#endif  // USERDATAPATH_PATHRULES_H_
