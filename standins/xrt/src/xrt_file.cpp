#include "xrt/xrt_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Platform.h"

namespace {

// Callers mix separators and use ".." segments the way Windows resolves them:
// lexically, before the file system is asked. So "a/missing/../b" names "a/b".
std::string NativePath(const char* path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  const bool absolute = !p.empty() && p[0] == '/';
  std::string out;
  std::string::size_type kept = 0;  // segments in `out` that ".." may remove
  std::string::size_type pos = 0;
  while (pos <= p.size()) {
    std::string::size_type end = p.find('/', pos);
    if (end == std::string::npos) end = p.size();
    const std::string seg = p.substr(pos, end - pos);
    pos = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (kept > 0) {
        out.erase(out.rfind('/') == std::string::npos ? 0 : out.rfind('/'));
        --kept;
        continue;
      }
      if (absolute) continue;  // "/.." is "/"
    } else {
      ++kept;
    }
    if (!out.empty() || absolute) out += '/';
    out += seg;
  }
  if (out.empty()) out = absolute ? "/" : ".";
  return out;
}

}  // namespace

extern "C" {

int XRT_AccessFile(const char* path, int mode) {
  if (path == nullptr || *path == '\0') return -1;
  return standins::PathAccess(NativePath(path), mode) ? 0 : -1;
}

int XRT_MakeDir(const char* path) {
  if (path == nullptr || *path == '\0') return -1;
  return standins::MakeDirectory(NativePath(path)) ? 0 : -1;
}

int XRT_CopyFile(const char* source, const char* destination, int failIfExists) {
  if (source == nullptr || destination == nullptr || *source == '\0' || *destination == '\0') {
    return -1;
  }
  return standins::CopyRegularFile(NativePath(source), NativePath(destination), failIfExists != 0) ? 0 : -1;
}

}  // extern "C"
