#include "Runtime/FileCheck.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace comm_methodlib {
namespace runtime {
namespace {

bool WriteAll(int fd, const std::string& content) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// A fresh file beside `path` holding `content`; its name, or empty (errno
// set) on failure with nothing left behind.
std::string WriteTemporary(const std::string& path, const std::string& content) {
  std::random_device device;
  for (int attempt = 0; attempt < 8; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof(suffix), ".%08x%08x.tmp", device(), device());
    std::string temp = path + suffix;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::string();
    }
    const bool written = WriteAll(fd, content);
    const int saved = errno;
    if (::close(fd) == 0 && written) return temp;
    ::unlink(temp.c_str());
    errno = written ? EIO : saved;
    return std::string();
  }
  errno = EEXIST;
  return std::string();
}

// Moves `temp` to `path` only while nothing is at `path`: neither rename
// variant follows a link there, and neither replaces one.
bool MoveIntoFreePath(const std::string& temp, const std::string& path) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: a hard link is as exclusive.
  if (::link(temp.c_str(), path.c_str()) != 0) return false;
  ::unlink(temp.c_str());
  return true;
}

}  // namespace

FileCheck CheckRegularFile(const std::string& path, FileOwner owner, std::string* why) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return FileCheck::kMissing;
    *why = std::strerror(errno);
    return FileCheck::kError;
  }
  if (S_ISLNK(st.st_mode)) {
    *why = "it is a symbolic link";
    return FileCheck::kRefused;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = "it is not a regular file";
    return FileCheck::kRefused;
  }
  if (owner == FileOwner::kThisUser && st.st_uid != ::geteuid()) {
    *why = "it belongs to another user";
    return FileCheck::kRefused;
  }
  return FileCheck::kOk;
}

FileCheck CreateNewFile(const std::string& path, const std::string& content, FileOwner owner,
                        std::string* why) {
  const FileCheck before = CheckRegularFile(path, owner, why);
  if (before != FileCheck::kMissing) return before;
  const std::string temp = WriteTemporary(path, content);
  if (temp.empty()) {
    *why = std::strerror(errno);
    return FileCheck::kError;
  }
  if (MoveIntoFreePath(temp, path)) return FileCheck::kOk;
  const int saved = errno;
  ::unlink(temp.c_str());
  if (saved != EEXIST) {
    *why = std::strerror(saved);
    return FileCheck::kError;
  }
  // Something took the path meanwhile: another process of this component
  // placing the same file, or something to leave alone.
  const FileCheck after = CheckRegularFile(path, owner, why);
  if (after == FileCheck::kMissing) *why = "it vanished while being created";
  return after == FileCheck::kMissing ? FileCheck::kError : after;
}

}  // namespace runtime
}  // namespace comm_methodlib
