#include "UserDataPath/PathUtil.h"

#include <filesystem>

#include "Runtime/Env.h"
#include "Runtime/FileCheck.h"
#include "xrt/xrt_file.h"

namespace comm_methodlib {
namespace path_util {

namespace {

const char* const kBaseDirs[] = {"Dump", "Log", "Capture", "Video", "ABREM", "Backup"};

// Constant-initialised, never a function-local static: init runs without a
// lock, and a fork while another thread is inside a static's first
// initialisation leaves the compiler's guard "in progress" in the child,
// whose own init would then wait on it for ever.
constexpr char kUp[] = "/../";

bool fileExists(const std::string& path) { return XRT_AccessFile(path.c_str(), 0) == 0; }

}  // namespace

std::string transPath(const std::string& path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string nativePath(const std::string& path) {
  if (path.empty()) return path;
  return runtime::LocalPath(runtime::FsPath(transPath(path)).lexically_normal());
}

bool dirExists(const std::string& dir) {
  std::error_code ec;
  return fileExists(dir) && std::filesystem::is_directory(runtime::FsPath(nativePath(dir)), ec);
}

std::string simplifyPath(const std::string& path) {
  std::string out(path);
  std::string::size_type pos = out.find(kUp);
  while (pos != std::string::npos) {
    const std::string::size_type prev = (pos == 0) ? std::string::npos : out.rfind('/', pos - 1);
    // Scanning left to right, a ".." still in front is one that had nothing
    // to cancel; pairing with it would drop a real directory name.
    if (prev == std::string::npos || out.compare(prev, pos - prev, "/..") == 0) {
      pos = out.find(kUp, pos + 3);
      continue;
    }
    out.erase(prev, pos + 3 - prev);  // keeps the '/' that closed "/../"
    pos = out.find(kUp, prev);
  }
  return out;
}

namespace {

// Made, or a directory by now: another process (the parent or child of a
// fork, a second component starting on the same new root) may make it
// between the existence test and the make, and the caller then has what it
// asked for.
bool madeOrThere(const std::string& dir) { return XRT_MakeDir(dir.c_str()) == 0 || dirExists(dir); }

}  // namespace

bool existsOrCreate(const std::string& dir) {
  if (fileExists(dir)) return dirExists(dir);
  return madeOrThere(dir);
}

bool createBaseDir(const std::string& root) {
  if (!madeOrThere(root)) return false;
  for (const char* name : kBaseDirs) {
    if (!madeOrThere(root + name)) return false;
  }
  createBackupFileDir(root);
  return true;
}

std::vector<std::string> baseTree(const std::string& root) {
  std::vector<std::string> dirs{root};
  for (const char* name : kBaseDirs) dirs.push_back(root + name + "/");
  dirs.push_back(root + "Backup/AutoBackup/");
  dirs.push_back(root + "Backup/Import/");
  return dirs;
}

bool createBackupFileDir(const std::string& root) {
  const std::string backup = root + "Backup/";
  return existsOrCreate(backup) && existsOrCreate(backup + "AutoBackup/") && existsOrCreate(backup + "Import/");
}

bool writeLinesAtomically(const std::string& path, const std::vector<std::string>& lines) {
  std::string content;
  for (const std::string& line : lines) content.append(line).append(1, '\n');
  std::string why;
  // Anyone's file counts: a data root in the public folder is shared by the
  // users of the machine, and the first one's file serves them all.
  return runtime::CreateNewFile(nativePath(path), content, runtime::FileOwner::kAnyUser, &why) ==
         runtime::FileCheck::kOk;
}

}  // namespace path_util
}  // namespace comm_methodlib
