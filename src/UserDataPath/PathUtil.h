#ifndef USERDATAPATH_PATHUTIL_H_
#define USERDATAPATH_PATHUTIL_H_

// Path helpers of the user data service, private to the library. They read
// nothing but their arguments and never throw except on allocation failure.

#include <string>
#include <vector>

namespace comm_methodlib {
namespace path_util {

// Every backslash becomes '/'.
std::string transPath(const std::string& path);

// `path` as the C library's file functions expect it, resolved the way the
// file primitives do: '\' is a separator, ".." is applied to the text.
std::string nativePath(const std::string& path);

// Whether `dir` exists as a directory. A regular file in its place does not
// count: nothing could be created below it.
bool dirExists(const std::string& dir);

// Removes each directory name that a following "/../" cancels, so
// "a/b/c/../../d" gives "a/d". A "/../" with no name before it to cancel
// (nothing but a drive or another ".." in front) is left in place.
// "./", "//" and a trailing "/.." are not touched.
std::string simplifyPath(const std::string& path);

// The directory exists afterwards: created (one level) when missing. False
// when it cannot be made or a non-directory is in its place. One that
// another process makes meanwhile counts as made.
bool existsOrCreate(const std::string& dir);

// Makes `root`, then "Dump", "Log", "Capture", "Video", "ABREM", "Backup"
// inside it, stopping at the first failure (one that another process made
// meanwhile is none); then the backup tree, whose result does not count.
bool createBaseDir(const std::string& root);

// What createBaseDir makes, in its order, the backup tree included.
std::vector<std::string> baseTree(const std::string& root);

// root + "Backup/", then its "AutoBackup/" and "Import/", each when missing.
bool createBackupFileDir(const std::string& root);

// Creates `path` holding each line followed by a line end, all at once (a
// temporary file beside it is moved into place), so that `path` never
// holds a partial file. Only a free path is written: whatever is there
// already, a symbolic link among it, is left as it is and never followed.
// True when `path` then holds a regular file (this one, or one that another
// process placed meanwhile); false for anything else there and on any write
// failure (no temporary file is left behind).
bool writeLinesAtomically(const std::string& path, const std::vector<std::string>& lines);

}  // namespace path_util
}  // namespace comm_methodlib

#endif  // USERDATAPATH_PATHUTIL_H_
