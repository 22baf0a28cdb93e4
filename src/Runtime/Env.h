#ifndef RUNTIME_ENV_H_
#define RUNTIME_ENV_H_

// The library's one layer between its code and the operating system, for
// what POSIX and Windows do differently: files opened without following a
// link, owner-only access, renames that replace or refuse to, durable
// writes, paths for std::filesystem, the names a directory keeps, the
// process id, a coarse clock and local time. Implemented once
// per system (posix/Env.cpp, windows/Env.cpp); nothing above this layer
// asks which system it runs on.
//
// Paths are narrow text in the local code page, as the library passes them
// everywhere; either separator may be used on Windows. A "link" is a
// symbolic link on POSIX and any reparse point (symbolic link, junction,
// mount point) on Windows: none is ever followed by these functions.
//
// Threading: every function is safe from any thread; a File is used by one
// thread at a time. Nothing here logs; failures come back as results with
// the system's reason in `why`. Never throws except on allocation failure.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

#include "Runtime/FileCheck.h"

namespace comm_methodlib {
namespace runtime {

// An open file of the system: a descriptor on POSIX, a HANDLE on Windows.
// Closed when destroyed. Move-only.
class File {
 public:
  File() = default;
  ~File() { Close(); }
  File(File&& other) noexcept : m_handle(other.m_handle) { other.m_handle = kNone; }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Close();
      m_handle = other.m_handle;
      other.m_handle = kNone;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return m_handle != kNone; }
  void Close();

  // Writes all of `data`; false (with the reason) when any of it failed.
  [[nodiscard]] bool WriteAll(const void* data, std::size_t size, std::string* why);
  // Reads up to `size` bytes; the count read (0 at the end), or -1 on error.
  [[nodiscard]] long Read(void* buffer, std::size_t size);
  // Waits until what was written is on the disk.
  [[nodiscard]] bool Sync(std::string* why);
  // Whether it is a regular file owned by this user (the effective user on
  // POSIX; the token's user, or its default owner, on Windows).
  [[nodiscard]] bool IsRegularOfThisUser(std::string* why) const;
  // Leaves only this user able to read or write it: mode 0600 on POSIX, a
  // protected access list granting this user alone on Windows. Changes
  // nothing when that already holds.
  [[nodiscard]] bool RestrictToOwner(std::string* why);

  // For the implementation only.
  explicit File(std::intptr_t handle) : m_handle(handle) {}
  std::intptr_t Native() const { return m_handle; }

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t m_handle = kNone;
};

enum class OpenHow {
  kRead,                // an existing file, for reading
  kReadWrite,           // an existing file, for reading and writing
  kCreateNew,           // a new file, for writing; fails when anything is at the path
  kCreateNewOwnerOnly,  // the same, readable and writable by this user alone
};

// Opens the file at `path` itself, never what a link there points to: a
// link is refused (kRefused, "it is a symbolic link" or "it is a reparse
// point"), as is a directory. The new files get the system's default
// access (mode 0666 less the umask; the folder's inherited access list)
// unless kCreateNewOwnerOnly. Answers kOk with `file` open; kMissing when
// nothing is there (for the open kinds); kRefused; or kError. Does not ask
// who owns the file: IsRegularOfThisUser does.
[[nodiscard]] FileCheck OpenFile(const std::string& path, OpenHow how, File* file, std::string* why);

// Whether `file` and what is at `path` now (not following a link) are the
// same file.
[[nodiscard]] bool SameFile(const File& file, const std::string& path);

enum class MoveResult { kMoved, kTargetExists, kError };

// Renames `from` to `to` only while nothing is at `to`; whatever is there,
// a link included, is neither followed nor replaced.
[[nodiscard]] MoveResult MoveNoReplace(const std::string& from, const std::string& to, std::string* why);

// Renames `from` to `to`, atomically replacing what is there (a link itself,
// never what it points to): readers see the old file or the new one.
[[nodiscard]] bool MoveReplacing(const std::string& from, const std::string& to, std::string* why);

// Removes the file at `path` (a link itself, never what it points to). True
// when nothing is there afterwards, also when nothing was.
[[nodiscard]] bool RemoveFile(const std::string& path, std::string* why);

// Where SQLite would make a journal file of `database` (its -wal or -shm)
// with other access than the database's own, makes it first, empty and
// owner-only, when it is missing: SQLite gives them the database's mode on
// POSIX (nothing to do) but the folder's inherited access on Windows.
[[nodiscard]] bool PrepareJournalFile(const std::string& journal, std::string* why);

// An environment variable as the system's user-folder functions read it:
// on Windows as wide text into a buffer of 260 characters (MAX_PATH),
// converted to the OEM code page; on POSIX as it is (already in the local
// code page). Empty when unset, empty or too long.
std::string UserFolderVariable(const char* name);

// `path` as std::filesystem takes it: converted from the ANSI code page to
// wide text on Windows (the narrow constructor of its libstdc++ widens
// each byte, which keeps only ASCII), its bytes on POSIX.
std::filesystem::path FsPath(const std::string& path);
// A std::filesystem path as narrow text in the local code page.
std::string LocalPath(const std::filesystem::path& path);

// Whether the system keeps `name`, already free of separators, as the
// name of an entry of its own: always on POSIX. Windows drops trailing dots
// and spaces from a name ("..." names the directory itself, "Client."
// names "Client") and reads a ':' as a drive or a file's stream.
bool KeepsEntryName(const std::string& name);

// Whether `dir` holds an entry that is not a directory and whose name
// matches `wildcard`, of the form "*.suffix". On Windows the system's file
// search with `dir` + "\" + `wildcard` (FindFirstFileA; case ignored, a
// link to a file counts); on POSIX, which has no wildcard search, `dir` is
// listed, the suffix compared ignoring ASCII case, and links judged by
// their target. False when `dir` cannot be searched.
bool HoldsFileMatching(const std::string& dir, const char* wildcard);

// Whether the process is ending and its other threads are gone: Windows
// ends every other thread before it tells the DLLs that the process
// detaches, and the exit handlers of a DLL run only then. Nothing may wait
// for another thread once this is true. Never true on POSIX, where exit
// handlers run while every thread still runs.
bool OtherThreadsEnded();
// Called by the DLL's entry point as the process detaches.
void NoteOtherThreadsEnded();

// A per-thread pointer whose `destroy` runs on the thread as it ends, for
// each value set and not null (not for threads the system ended at once).
// Windows: fiber-local storage, whose callbacks run before the threads
// runtime frees its thread-local storage (mingw-w64 may free a thread_local
// object's storage before its destructor runs). POSIX: a pthread key.
// Slots are never freed. False when the system has no slot left.
using ThreadSlotDestroy = void (*)(void*);
[[nodiscard]] bool NewThreadSlot(ThreadSlotDestroy destroy, uint32_t* slot);
void* GetThreadSlot(uint32_t slot);
// False when the value could not be stored (out of memory).
[[nodiscard]] bool SetThreadSlot(uint32_t slot, void* value);

// The calling process's id.
long ProcessId();

// A monotonic clock in nanoseconds, as cheap as the system has (a few
// milliseconds' resolution is enough for its callers).
int64_t CoarseMonotonicNs();

// `when` as local time.
void LocalTime(std::time_t when, std::tm* out);

// 64 bits from the system's random source, for seeds and unique names:
// getrandom on POSIX (without waiting for the pool at early boot: then
// std::random_device), std::random_device on Windows (the CRT's rand_s).
// A std::random_device made per call costs about ten microseconds on a
// virtual machine (its set-up probes the CPU's generators), a visible share
// of a short process's first event.
uint64_t RandomBits();

}  // namespace runtime
}  // namespace comm_methodlib

#endif  // RUNTIME_ENV_H_
