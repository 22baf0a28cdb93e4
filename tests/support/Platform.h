#ifndef TESTS_SUPPORT_PLATFORM_H_
#define TESTS_SUPPORT_PLATFORM_H_

// What the tests need from the operating system beyond standard C++, one
// implementation per system (posix/ and windows/). Narrow strings are
// paths as the C library takes them: bytes on POSIX, the ANSI code page on
// Windows.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// True where the system has fork() (POSIX). Tests of what a fork does, or
// that run part of themselves in a forked copy, skip without it.
extern const bool kHasFork;

// True where file names follow Windows' rules: trailing dots and spaces
// are dropped from a name, a ':' names a drive or a file's stream, and a
// wildcard search also matches 8.3 short names where the volume has them.
extern const bool kWindowsFileNames;

// The code page of narrow text: 0 on POSIX, where it is UTF-8 decoded one
// code point per wchar_t; the ANSI code page (GetACP) on Windows.
unsigned LocalCodePage();

// --- Environment ---

// Sets `name` to `value` in this process's environment (setenv, or
// _putenv_s on Windows, where an empty `value` removes `name`).
void SetEnv(const std::string& name, const std::string& value);

// Removes `name`; a missing name is no error.
void UnsetEnv(const std::string& name);

// --- Threads and processes ---

// The threads this process has now (/proc/self/task, or the Tool Help
// snapshot on Windows).
int ThreadCount();

// An identifier of the calling thread that ThreadListed() knows.
uint64_t CurrentThreadId();

// True while the system still lists thread `id` in this process.
bool ThreadListed(uint64_t id);

// The stack the calling thread was given (bytes), or 0 when unknown.
size_t OwnStackBytes();

// The stack a new thread gets when its creator names no size (bytes): the
// threads library's default on POSIX, the executable's reserve on Windows.
size_t DefaultStackBytes();

// This process's id.
int ProcessId();

// Ends this process at once with `code`, as a crash would: no exit
// handler runs, nor (on Windows) any module's detach (_exit, or
// TerminateProcess: Windows' _Exit still detaches the modules).
[[noreturn]] void EndAtOnce(int code);

// A child process. Destroying a running Child ends it and waits.
class Child {
 public:
  Child();
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts `argv` (argv[0] is the program's path) with this process's
  // environment where `env` replaces or adds variables. With `output` not
  // empty, the child's stdout (and its stderr too when `withStderr`) write
  // that file from its start. False when nothing was started.
  // Under wine argv[0] may be a build machine's program: wine starts it
  // without a handle, so Wait never sees its end and Kill does nothing.
  bool Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
             const std::string& output = std::string(), bool withStderr = true);

  // Gives the children this object starts the file `path` as their
  // standard input (else this process's own).
  void SetInput(const std::string& path) { input_ = path; }

  // Runs `body` in a forked copy of this process, which exits with its
  // result. False where the system has no fork (see kHasFork).
  bool Fork(const std::function<int()>& body);

  // Waits at most `timeout` for the end; true once ended.
  bool Wait(std::chrono::milliseconds timeout);
  // Waits for the end, however long.
  void Wait();

  // Ends the child at once, unless it has ended, and waits until it has.
  void Kill();

  bool Ended() const { return ended_; }
  // Once ended: true for a normal exit with exitCode(); false when a
  // signal ended it (POSIX), with signal() its number.
  bool Exited() const { return ended_ && signal_ == 0; }
  int exitCode() const { return exitCode_; }
  int signal() const { return signal_; }
  // "exit N" or "signal N", for messages.
  std::string Describe() const;
  // Once ended: the CPU time (user and system, all its threads) the child
  // used, in seconds; 0 where the system does not tell.
  double cpuSeconds() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string input_;
  bool ended_ = false;
  int exitCode_ = -1;
  int signal_ = 0;
};

// The monotonic clock in nanoseconds, the same in every process of the
// machine: children print their moments in it.
long long MonotonicNs();

// --- Files ---

// Makes `link` a symbolic link to `target`. False when the system makes
// none here, or none that it shows as a link (wine shows its links as the
// files they point to); `*why` then says so.
bool MakeSymlink(const std::string& target, const std::string& link, std::string* why);

// True when a symbolic link made in the directory `dir` is shown as a
// link; else false with `*why` saying so (tests of links skip then).
bool SymlinksWork(const std::string& dir, std::string* why);

// `path` as std::filesystem takes it: mingw's libstdc++ widens each byte
// of a narrow path, so on Windows it is converted from the ANSI code page.
std::filesystem::path FsPath(const std::string& path);

// UTF-8 `text` in the local code page: itself on POSIX, converted to the
// ANSI code page on Windows; empty when that code page lacks one of its
// characters.
std::string LocalText(const std::string& text);

// Sets the size of the existing file at `path` to `bytes`; what it grows
// by reads as NUL bytes and takes no disk space where the file system
// keeps holes. On Windows through SetEndOfFile: the C runtime's ftruncate
// refuses a size above the disk's free space. False on failure.
bool ResizeFile(const std::string& path, uint64_t bytes);

// Makes a named pipe at `path`. False where the file system has none
// (Windows: its pipes live in their own namespace).
bool MakeFifo(const std::string& path);

// Opens the FIFO at `path` for writing without waiting and closes it: a
// reader blocked in its open goes on (and reads nothing).
void ReleaseFifoReader(const std::string& path);

// Limits the size of files this process writes to `bytes` for the
// object's life. ok() is false where the system has no such limit
// (Windows) or refused it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  uint64_t old_ = 0;
};

// --- Modules ---

// Loads the shared library or DLL at `path` privately (RTLD_LOCAL on
// POSIX) and returns its symbol `name`, or null with `*error` set.
void* LoadModuleSymbol(const std::string& path, const char* name, std::string* error);

// The symbol `name` that the running program exports (dlsym(RTLD_DEFAULT)),
// or null. Windows executables export nothing: there it is always null and
// kProgramExports false (the DLL's export table is checked on its own).
extern const bool kProgramExports;
void* ProgramSymbol(const char* name);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_PLATFORM_H_
