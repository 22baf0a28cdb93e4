// The crash handler's two questions. Both only read the file system on the
// caller's thread and keep no state, so any number of threads may ask at once.

#include <string>

#include "EventUpload/EventUploadMgr.h"
#include "EventUpload/IniFile.h"
#include "Runtime/Env.h"

namespace comm_methodlib {

bool CEventUploadMgr::isCreateCrashDump(const std::string& dumpDir) {
  // Windows searches dumpDir + "\\*.dmp"; POSIX lists the directory. A
  // missing or unreadable directory answers false.
  return runtime::HoldsFileMatching(dumpDir, "*.dmp");
}

bool CEventUploadMgr::isCrashDumpUpLoad(const std::string& policyFile, const std::string& model) {
  const IniSections ini = readIniFile(policyFile);
  const auto section = ini.find("Model");
  if (section == ini.end()) return false;
  const auto value = section->second.find("Value");
  if (value == section->second.end()) return false;
  // Substring test, case-sensitive: "A100,B200" allows "B200" and also "100".
  return value->second.find(model) != std::string::npos;
}

}  // namespace comm_methodlib
