#ifndef TOOLS_CML_PLATFORM_H_
#define TOOLS_CML_PLATFORM_H_

// What the tool needs from the operating system beyond standard C++. One
// implementation per system (posix/ and windows/), chosen by the build.
// Narrow strings are paths and text as the C library takes them: bytes on
// POSIX, the ANSI code page on Windows.

#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cml {
namespace platform {

// The characters that end a path component: "/" on POSIX, "/\\" on Windows.
extern const char kPathSeparators[];

// --- Environment ---

// Sets `name` to `value` in this process's environment, replacing any
// value (Windows has no empty variables: an empty `value` removes `name`).
// Returns false when the system refuses.
bool SetEnv(const std::string& name, const std::string& value);

// Removes `name` from this process's environment; a missing name is no error.
void UnsetEnv(const std::string& name);

// The names of this process's environment, in no particular order.
std::vector<std::string> EnvironmentNames();

// `name` as the system compares environment names: itself on POSIX, in ASCII
// upper case on Windows, where names ignore case.
std::string CanonicalEnvName(const std::string& name);

// --- Files ---

// True when `path` names a directory (a trailing separator is allowed).
bool IsDirectory(const std::string& path);

// True when something exists at `path`.
bool Exists(const std::string& path);

// Makes the one directory `path` (its parent must exist), accessible to
// this user at least. Returns 0 or the errno value of the failure.
int MakeDirectory(const std::string& path);

// 0 when this process may create entries in the existing directory `dir`
// as far as the system tells without trying, else the errno value. Windows
// says no more than that `dir` is a directory: its access lists are only
// known by trying.
int CheckCanCreateIn(const std::string& dir);

// The longest file name the file system of `dir` takes, or 0 when unknown.
size_t NameMax(const std::string& dir);

// Creates a fresh directory "<temp>/<prefix>.XXXXXX" that only this user may
// enter. Returns its path without a trailing separator, or "" on failure.
std::string MakeTempDirectory(const std::string& prefix);

// Creates a fresh empty file "<temp>/<prefix>.XXXXXX" that only this user may
// read. Returns its path, or "" on failure.
std::string MakeTempFile(const std::string& prefix);

// --- Processes and the console ---

// The path of the running executable, or "cml" when the system cannot say.
std::string SelfPath();

// True when `stream` is an interactive terminal (a console on Windows; the
// NUL device is none).
bool IsTerminal(std::FILE* stream);

// The columns of the terminal stdout writes to, or 0 when it is none.
size_t TerminalWidth();

// A child process whose stdout and stderr go to one file. Not copyable;
// destroying a running Child neither waits for it nor ends it.
class Child {
 public:
  Child();
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts `argv` (argv[0] is the program's path, not searched for) with
  // this process's environment where `settings` replace or add variables,
  // its stdout and stderr truncating and writing `output`. Returns false when
  // nothing was started. Call at most once.
  bool Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& settings,
             const std::string& output);

  // Without waiting: true once the child has ended, with `*exitCode` its exit
  // status (-1 when a signal ended it); later calls give the same answer.
  bool Poll(int* exitCode);

  // Ends the child at once, unless it has ended, and waits until it has.
  void Kill();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A regular file of a directory listing.
struct FileEntry {
  std::string name;
  long long size = 0;
};

// The regular files of `dir`, never following a link (links, reparse
// points and anything else are left out). False, with the reason, when the
// directory cannot be read.
bool ListRegularFiles(const std::string& dir, std::vector<FileEntry>* files, std::string* error);

// Removes the file at `path` (a link itself); true also when nothing is there.
bool RemoveFile(const std::string& path, std::string* error);

// Empties the regular file at `path` in place, never through a link.
bool EmptyFile(const std::string& path, std::string* error);

}  // namespace platform
}  // namespace cml

#endif  // TOOLS_CML_PLATFORM_H_
