// The crash handler's two questions. Both only read the file system on the
// caller's thread and keep no state, so any number of threads may ask at once.

#include <filesystem>
#include <string>
#include <system_error>

#include "EventUpload/EventUploadMgr.h"
#include "EventUpload/IniFile.h"

namespace comm_methodlib {

namespace {

namespace fs = std::filesystem;

// Case-insensitive like the Windows wildcard "*.dmp"; ".dmp" alone counts.
// Works on the native name so that no name ever needs converting.
bool HasDumpSuffix(const fs::path::string_type& name) {
  static const char kSuffix[] = ".dmp";
  const size_t n = sizeof(kSuffix) - 1;
  if (name.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    auto c = name[name.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    if (c != static_cast<fs::path::value_type>(kSuffix[i])) return false;
  }
  return true;
}

// Symbolic links are judged by their target, as Windows reports a link to a
// directory as a directory: a link to a file counts, a link to a directory
// does not, and a dangling link (no dump to upload) does not either.
bool IsDumpEntry(const fs::directory_entry& entry) {
  const fs::path name = entry.path().filename();
  if (!HasDumpSuffix(name.native())) return false;
  std::error_code ec;
  const fs::file_status st = entry.status(ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

}  // namespace

bool CEventUploadMgr::isCreateCrashDump(const std::string& dumpDir) {
  // POSIX has no wildcard search: list the directory instead. A trailing '/'
  // makes no difference; a missing or unreadable directory answers false.
  std::error_code ec;
  fs::directory_iterator it(dumpDir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (IsDumpEntry(*it)) return true;
  }
  return false;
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
