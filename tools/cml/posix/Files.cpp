// Files and directories through POSIX calls.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Platform.h"

namespace cml {
namespace platform {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// stat follows symbolic links, so a link whose target is gone counts as not existing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

int MakeDirectory(const std::string& path) {
  // 0777 less the umask, as the library's own directories are made.
  return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

// Adding an entry needs both write and search permission on the directory. Returns 0 or the errno.
int CheckCanCreateIn(const std::string& dir) { return ::access(dir.c_str(), W_OK | X_OK) == 0 ? 0 : errno; }

// 0 means that the limit is unknown or that there is none.
size_t NameMax(const std::string& dir) {
  const long n = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

namespace {

// mkdtemp and mkstemp need the six trailing X's and overwrite them in place with the unique
// suffix.
std::string TempPattern(const std::string& prefix) {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  return ((ec ? std::filesystem::path("/tmp") : dir) / (prefix + ".XXXXXX")).string();
}

}  // namespace

std::string MakeTempDirectory(const std::string& prefix) {
  std::string pattern = TempPattern(prefix);
  return ::mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
}

// Leaves an empty file on disk for the caller to remove; an empty string means failure.
std::string MakeTempFile(const std::string& prefix) {
  std::string pattern = TempPattern(prefix);
  const int fd = ::mkstemp(&pattern[0]);
  if (fd < 0) return std::string();
  ::close(fd);
  return pattern;
}

bool ListRegularFiles(const std::string& dir, std::vector<FileEntry>* files, std::string* error) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    struct stat st;
    // Links are not followed, so they are skipped, as are directories ("." and ".." included) and
    // entries that vanished since readdir. Found files are appended to whatever `files` already
    // holds.
    if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    files->push_back({name, static_cast<long long>(st.st_size)});
  }
  ::closedir(d);
  return true;
}

bool RemoveFile(const std::string& path, std::string* error) {
  // A file that is already gone counts as removed.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  *error = std::strerror(errno);
  return false;
}

bool EmptyFile(const std::string& path, std::string* error) {
  // Without O_CREAT a missing file is an error, unlike in RemoveFile. O_NONBLOCK keeps the open
  // from hanging on a FIFO that has no reader.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    struct stat st;
    // The type is checked on the open descriptor, so the file tested is the one truncated.
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) == 0;
    // close may change errno, so it is saved for the message below.
    const int saved = errno;
    ::close(fd);
    if (ok) return true;
    errno = saved;
  }
  *error = std::strerror(errno);
  return false;
}

}  // namespace platform
}  // namespace cml
