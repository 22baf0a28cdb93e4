#include "xrt/xrt_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool CopyContents(int in, int out) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof(buffer));
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) return false;
  }
}

// Copies `source` into a fresh temporary file beside `destination`; returns
// its path, or an empty string on failure.
std::string CopyToTemporary(const std::string& source, const std::string& destination) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::string();
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return std::string();
  }
  std::string temp = destination + ".xrtXXXXXX";
  const int out = ::mkostemp(&temp[0], O_CLOEXEC);
  if (out < 0) {
    ::close(in);
    return std::string();
  }
  bool ok = CopyContents(in, out);
  ok = (::fchmod(out, st.st_mode & 07777) == 0) && ok;
  ok = (::close(out) == 0) && ok;
  ::close(in);
  if (!ok) {
    ::unlink(temp.c_str());
    return std::string();
  }
  return temp;
}

}  // namespace

extern "C" {

int XRT_AccessFile(const char* path, int mode) {
  if (path == nullptr || *path == '\0') return -1;
  const int how = (mode == 0) ? F_OK : mode;
  return ::access(NativePath(path).c_str(), how) == 0 ? 0 : -1;
}

int XRT_MakeDir(const char* path) {
  if (path == nullptr || *path == '\0') return -1;
  return ::mkdir(NativePath(path).c_str(), 0777) == 0 ? 0 : -1;
}

int XRT_CopyFile(const char* source, const char* destination, int failIfExists) {
  if (source == nullptr || destination == nullptr || *source == '\0' || *destination == '\0') {
    return -1;
  }
  const std::string src = NativePath(source);
  const std::string dst = NativePath(destination);
  const std::string temp = CopyToTemporary(src, dst);
  if (temp.empty()) return -1;
  // link() refuses an existing destination atomically; rename() replaces it
  // atomically. Either way no reader sees a half-written file.
  const int rc = failIfExists ? ::link(temp.c_str(), dst.c_str())
                              : ::rename(temp.c_str(), dst.c_str());
  if (failIfExists || rc != 0) ::unlink(temp.c_str());
  return rc == 0 ? 0 : -1;
}

}  // extern "C"
