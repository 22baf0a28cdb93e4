/*
 * Answers whether a path names a regular file within the size limit, and reads such a file whole
 * into a string. Both public functions convert the path with nativePath and share checkNative, so
 * they refuse by the same rules. The reader then counts the bytes again as they arrive and hands
 * over its buffer only once the end is reached without an error.
 */
#include "UserDataPath/SmallFile.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "UserDataPath/PathUtil.h"

namespace comm_methodlib {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// checkSmallFile on a path already in native form.
SmallFileResult checkNative(const std::string& native) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(native, ec);
  // status() follows links, so a dangling one counts as missing. An error such as a parent
  // directory that may not be searched leaves open whether the file is there, hence unreadable.
  if (!fs::exists(st)) {
    return ec && ec != std::errc::no_such_file_or_directory ? SmallFileResult::kUnreadable
                                                            : SmallFileResult::kMissing;
  }
  // Opening a FIFO would block until a writer comes; a directory opens on
  // POSIX and reads as nothing.
  if (!fs::is_regular_file(st)) return SmallFileResult::kNotRegular;
  const std::uintmax_t size = fs::file_size(native, ec);
  if (ec) return SmallFileResult::kUnreadable;
  return size > kSmallFileLimit ? SmallFileResult::kTooLarge : SmallFileResult::kRead;
}

}  // namespace

SmallFileResult checkSmallFile(const std::string& path) {
  return checkNative(path_util::nativePath(path));
}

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
    // Counted again because the file may have grown since the check: 1048576 bytes pass, one more
    // is refused.
    if (data.size() + got > limit) return SmallFileResult::kTooLarge;
    data.append(chunk, got);
  }
  // fread returns 0 at end of file and on error alike; without this test a partial read would pass
  // as kRead.
  if (std::ferror(f.get())) return SmallFileResult::kUnreadable;
  content.swap(data);
  return SmallFileResult::kRead;
}

const char* smallFileProblem(SmallFileResult result) {
  switch (result) {
    case SmallFileResult::kRead: return "read";
    case SmallFileResult::kMissing: return "missing";
    case SmallFileResult::kNotRegular: return "not a regular file";
    case SmallFileResult::kTooLarge: return "larger than 1 MiB";
    case SmallFileResult::kUnreadable: return "cannot be read";
  }
  return "cannot be read";
}

}  // namespace comm_methodlib
