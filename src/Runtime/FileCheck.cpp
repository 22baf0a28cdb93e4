#include "Runtime/FileCheck.h"

#include <cstdio>

#include "Runtime/Env.h"

namespace comm_methodlib {
namespace runtime {
namespace {

// A fresh file beside `path` holding `content`; its name, or empty (with
// the reason) on failure with nothing left behind.
std::string WriteTemporary(const std::string& path, const std::string& content, std::string* why) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof(suffix), ".%016llx.tmp", static_cast<unsigned long long>(RandomBits()));
    std::string temp = path + suffix;
    File file;
    const FileCheck opened = OpenFile(temp, OpenHow::kCreateNew, &file, why);
    if (opened != FileCheck::kOk) {
      // Something is at the name already: another one.
      if (CheckRegularFile(temp, FileOwner::kAnyUser, why) != FileCheck::kMissing) continue;
      return std::string();
    }
    const bool written = file.WriteAll(content.data(), content.size(), why);
    file.Close();
    if (written) return temp;
    std::string ignored;
    (void)RemoveFile(temp, &ignored);
    return std::string();
  }
  *why = "no free temporary name";
  return std::string();
}

}  // namespace

FileCheck CreateNewFile(const std::string& path, const std::string& content, FileOwner owner, std::string* why) {
  const FileCheck before = CheckRegularFile(path, owner, why);
  if (before != FileCheck::kMissing) return before;
  const std::string temp = WriteTemporary(path, content, why);
  if (temp.empty()) return FileCheck::kError;
  const MoveResult moved = MoveNoReplace(temp, path, why);
  if (moved == MoveResult::kMoved) return FileCheck::kOk;
  std::string ignored;
  (void)RemoveFile(temp, &ignored);
  if (moved == MoveResult::kError) return FileCheck::kError;
  // Something took the path meanwhile: another process of this component
  // placing the same file, or something to leave alone.
  const FileCheck after = CheckRegularFile(path, owner, why);
  if (after == FileCheck::kMissing) *why = "it vanished while being created";
  return after == FileCheck::kMissing ? FileCheck::kError : after;
}

}  // namespace runtime
}  // namespace comm_methodlib
