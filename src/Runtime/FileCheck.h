#ifndef RUNTIME_FILECHECK_H_
#define RUNTIME_FILECHECK_H_

// The one rule for the files the library creates or writes where a link
// could send the write elsewhere (the usage outbox, the logging file, the
// copied ABREM file): a path is judged by what sits there itself, never by
// what a link at it points to (a symbolic link; on Windows any reparse
// point), and nothing is written through a link. Paths are native ones, as
// the C library takes them. CheckRegularFile is the system's own
// (Runtime/posix, Runtime/windows). Never throws except on allocation
// failure.

#include <string>

namespace comm_methodlib {
namespace runtime {

enum class FileCheck {
  kOk,       // a regular file (of this user, where that is asked for)
  kMissing,  // nothing at the path, not even a dangling link
  kRefused,  // a link (dangling or not), a directory or other non-regular
             // file, or another user's file where that is refused
  kError,    // the path cannot be examined, or the write failed
};

// Whose regular files pass: a file the library keeps writing must be this
// user's; one it only creates and then reads (it may lie in a folder that
// several users share) may be anyone's.
enum class FileOwner { kThisUser, kAnyUser };

// What sits at `path`, judged without following a link. `why` gets the
// reason for kRefused and kError ("it is a symbolic link", ...).
FileCheck CheckRegularFile(const std::string& path, FileOwner owner, std::string* why);

// Creates `path` holding exactly `content` when nothing is there; whatever
// is there is never followed, replaced or changed. The content goes into a
// temporary file beside `path` (created new, never through a link, with
// the system's default access) that is moved into place only while the
// path is still free. kOk when `path` then holds a regular file that CheckRegularFile
// accepts (this one, or one another process placed meanwhile); kRefused
// when something else is there (left as it is); kError when the write
// failed, with no temporary file left behind.
FileCheck CreateNewFile(const std::string& path, const std::string& content, FileOwner owner, std::string* why);

}  // namespace runtime
}  // namespace comm_methodlib

#endif  // RUNTIME_FILECHECK_H_
