#ifndef USERDATAPATH_SMALLFILE_H_
#define USERDATAPATH_SMALLFILE_H_

// Bounded reading of the small files an installation ships (the setup file,
// the logging template), private to the library. Never throws except on
// allocation failure.
//
// Such files are a few kilobytes; a file far larger is not one of them, and
// reading it whole would let a stray or hostile file exhaust memory inside
// the client's start-up.

#include <cstddef>
#include <string>

namespace comm_methodlib {

// No real setup file or logging template comes near this.
constexpr std::size_t kSmallFileLimit = std::size_t(1) << 20;

enum class SmallFileResult {
  kRead,        // `content` holds the whole file
  kMissing,     // nothing at the path
  kNotRegular,  // a directory, FIFO, device or socket: never opened
  kTooLarge,    // more than the limit: not read
  kUnreadable,  // present but could not be opened or read
};

// Reads the regular file at `path` (a library path, see path_util::nativePath)
// whole into `content` when it holds at most kSmallFileLimit bytes; `content`
// is replaced only on kRead. The size is checked before anything is read, so a
// sparse file of any size costs nothing, and a file that grows while it is
// read is refused once it passes the limit.
SmallFileResult readSmallFile(const std::string& path, std::string& content);

// What readSmallFile would find before reading: kRead when the file would
// be read. Looks at the file's type and size only.
SmallFileResult checkSmallFile(const std::string& path);

// A short English phrase for a result other than kRead ("missing",
// "not a regular file", ...), for reports.
const char* smallFileProblem(SmallFileResult result);

}  // namespace comm_methodlib

#endif  // USERDATAPATH_SMALLFILE_H_
