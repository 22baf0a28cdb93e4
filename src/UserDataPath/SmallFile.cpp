#include "UserDataPath/SmallFile.h"

#include <algorithm>
#include <cstdint>
#include <string>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#else
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#endif

#include "Runtime/Env.h"
#include "UserDataPath/PathUtil.h"

namespace comm_methodlib {

#if !defined(_WIN32)

namespace {

// What readSmallFile would find, from one stat, which also gives the size.
// A FIFO is never opened (the open would wait for a writer), nor a device.
SmallFileResult statNative(const std::string& native, std::size_t& size) {
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) {
    return errno == ENOENT ? SmallFileResult::kMissing : SmallFileResult::kUnreadable;
  }
  if (!S_ISREG(st.st_mode)) return SmallFileResult::kNotRegular;
  if (static_cast<std::uintmax_t>(st.st_size) > kSmallFileLimit) return SmallFileResult::kTooLarge;
  size = static_cast<std::size_t>(st.st_size);
  return SmallFileResult::kRead;
}

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

SmallFileResult checkSmallFile(const std::string& path) {
  std::size_t size = 0;
  return statNative(path_util::nativePath(path), size);
}

// stat, open, read, close: the file is read straight into the string, in
// one read while it has not grown since the stat (and one more to see its
// end). O_NONBLOCK: should a FIFO take the file's place after the stat, the
// open does not wait for a writer and the read fails.
SmallFileResult readSmallFile(const std::string& path, std::string& content) {
  const std::string native = path_util::nativePath(path);
  std::size_t size = 0;
  const SmallFileResult check = statNative(native, size);
  if (check != SmallFileResult::kRead) return check;
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return SmallFileResult::kUnreadable;
  const FdCloser closer{fd};
  std::string data(size + 1, '\0');  // one byte more, to see growth
  std::size_t have = 0;
  for (;;) {
    if (have == data.size()) {
      if (have > kSmallFileLimit) return SmallFileResult::kTooLarge;
      data.resize(std::min(kSmallFileLimit + 1, 2 * have));
    }
    const ssize_t got = ::read(fd, &data[have], data.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return SmallFileResult::kUnreadable;
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have > kSmallFileLimit) return SmallFileResult::kTooLarge;
  data.resize(have);
  content.swap(data);
  return SmallFileResult::kRead;
}

#else  // _WIN32

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// checkSmallFile on a path already in native form.
SmallFileResult checkNative(const std::string& native) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path fsPath = runtime::FsPath(native);
  const fs::file_status st = fs::status(fsPath, ec);
  if (!fs::exists(st)) {
    return ec && ec != std::errc::no_such_file_or_directory ? SmallFileResult::kUnreadable : SmallFileResult::kMissing;
  }
  // Opening a FIFO would block until a writer comes; a directory opens on
  // POSIX and reads as nothing.
  if (!fs::is_regular_file(st)) return SmallFileResult::kNotRegular;
  const std::uintmax_t size = fs::file_size(fsPath, ec);
  if (ec) return SmallFileResult::kUnreadable;
  return size > kSmallFileLimit ? SmallFileResult::kTooLarge : SmallFileResult::kRead;
}

}  // namespace

SmallFileResult checkSmallFile(const std::string& path) { return checkNative(path_util::nativePath(path)); }

SmallFileResult readSmallFile(const std::string& path, std::string& content) {
  const std::string native = path_util::nativePath(path);
  const SmallFileResult check = checkNative(native);
  if (check != SmallFileResult::kRead) return check;
  const std::size_t limit = kSmallFileLimit;
  FilePtr f(std::fopen(native.c_str(), "rb"));
  if (!f) return SmallFileResult::kUnreadable;
  std::string data;
  char chunk[16384];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, f.get());
    if (got == 0) break;
    if (data.size() + got > limit) return SmallFileResult::kTooLarge;
    data.append(chunk, got);
  }
  if (std::ferror(f.get())) return SmallFileResult::kUnreadable;
  content.swap(data);
  return SmallFileResult::kRead;
}

#endif  // _WIN32

const char* smallFileProblem(SmallFileResult result) {
  switch (result) {
    case SmallFileResult::kRead:
      return "read";
    case SmallFileResult::kMissing:
      return "missing";
    case SmallFileResult::kNotRegular:
      return "not a regular file";
    case SmallFileResult::kTooLarge:
      return "larger than 1 MiB";
    case SmallFileResult::kUnreadable:
      return "cannot be read";
  }
  return "cannot be read";
}

}  // namespace comm_methodlib
