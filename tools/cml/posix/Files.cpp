// Files and directories through POSIX calls.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "Platform.h"

namespace cml {
namespace platform {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

int MakeDirectory(const std::string& path) {
  // 0777 less the umask, as the library's own directories are made.
  return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

int CheckCanCreateIn(const std::string& dir) {
  return ::access(dir.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

size_t NameMax(const std::string& dir) {
  const long n = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

namespace {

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

std::string MakeTempFile(const std::string& prefix) {
  std::string pattern = TempPattern(prefix);
  const int fd = ::mkstemp(&pattern[0]);
  if (fd < 0) return std::string();
  ::close(fd);
  return pattern;
}

}  // namespace platform
}  // namespace cml
