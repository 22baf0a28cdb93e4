// The POSIX side of Runtime/Env.h.

#include "Runtime/Env.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

namespace comm_methodlib {
namespace runtime {
namespace {

int Fd(const File& file) { return static_cast<int>(file.Native()); }

namespace fs = std::filesystem;

// `name` ends in `suffix`, ASCII case ignored (as the Windows search does).
bool HasSuffix(const std::string& name, const std::string& suffix) {
  if (name.size() < suffix.size()) return false;
  // Compares the aligned tail: for "A.DB" and ".db" the offset is 4 - 3 = 1, so '.', 'D', 'B' meet
  // '.', 'd', 'b'. Without the size test above, a shorter name would make the offset wrap.
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = name[name.size() - suffix.size() + i];
    char d = suffix[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (d >= 'A' && d <= 'Z') d = static_cast<char>(d - 'A' + 'a');
    if (c != d) return false;
  }
  return true;
}

}  // namespace

void File::Close() {
  // A second Close does nothing, so a descriptor number the system has since reused is not closed
  // by mistake.
  if (m_handle == kNone) return;
  ::close(Fd(*this));
  m_handle = kNone;
}

// Loops because write may take only part of the data. A failure midway leaves the bytes written so
// far in the file; size 0 succeeds without a call.
bool File::WriteAll(const void* data, std::size_t size, std::string* why) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(Fd(*this), p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = n < 0 ? std::strerror(errno) : "nothing was written";
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One read, repeated only when a signal interrupts it: the count may be less than `size`, 0 means
// end of file and -1 a failure with errno set.
long File::Read(void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(Fd(*this), buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

bool File::Sync(std::string* why) {
  if (::fsync(Fd(*this)) == 0) return true;
  *why = std::strerror(errno);
  return false;
}

// Judges the open descriptor, not a path, so a rename cannot change which file is examined.
bool File::IsRegularOfThisUser(std::string* why) const {
  struct stat st;
  if (::fstat(Fd(*this), &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    *why = "it is not a regular file of this user";
    return false;
  }
  return true;
}

bool File::RestrictToOwner(std::string* why) {
  struct stat st;
  // Mode 0600 & 077 is 0 and needs no change; 0644 & 077 leaves 044, so fchmod runs. It also runs
  // when fstat fails, and its own error is then the one reported.
  if (::fstat(Fd(*this), &st) == 0 && (st.st_mode & 077) == 0) return true;
  if (::fchmod(Fd(*this), 0600) == 0) return true;
  *why = std::strerror(errno);
  return false;
}

FileCheck OpenFile(const std::string& path, OpenHow how, File* file, std::string* why) {
  // With O_NOFOLLOW a link as the last path component fails with ELOOP; links among the parent
  // directories are still followed.
  int flags = O_CLOEXEC | O_NOFOLLOW;
  // Used only when O_CREAT is set, and narrowed by the umask.
  mode_t mode = 0666;
  switch (how) {
    case OpenHow::kRead:
      flags |= O_RDONLY | O_NONBLOCK;
      break;
    case OpenHow::kReadWrite:
      flags |= O_RDWR;
      break;
    case OpenHow::kCreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
    case OpenHow::kCreateNewOwnerOnly:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      mode = 0600;
      break;
  }
  const int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) {
    // When creating, ENOENT means a missing directory, which is an error and not a missing file.
    if (errno == ENOENT && (how == OpenHow::kRead || how == OpenHow::kReadWrite)) return FileCheck::kMissing;
    if (errno == ELOOP) {
      *why = "it is a symbolic link";
      return FileCheck::kRefused;
    }
    *why = std::strerror(errno);
    return errno == EISDIR ? FileCheck::kRefused : FileCheck::kError;
  }
  // O_NONBLOCK only kept a FIFO from blocking the open.
  if (how == OpenHow::kRead) (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *file = File(fd);
  return FileCheck::kOk;
}

// lstat looks at the entry itself, so a link to the file does not count as the file. Inode numbers
// repeat across devices, hence both fields.
bool SameFile(const File& file, const std::string& path) {
  struct stat a, b;
  return ::fstat(Fd(file), &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

MoveResult MoveNoReplace(const std::string& from, const std::string& to, std::string* why) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return MoveResult::kMoved;
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system without RENAME_NOREPLACE: a hard link is as exclusive.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return MoveResult::kMoved;
    }
  }
  // errno comes from renameat2 or, after the fallback, from link; both report a taken target as
  // EEXIST.
  if (errno == EEXIST) return MoveResult::kTargetExists;
  *why = std::strerror(errno);
  return MoveResult::kError;
}

bool MoveReplacing(const std::string& from, const std::string& to, std::string* why) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  *why = std::strerror(errno);
  return false;
}

bool RemoveFile(const std::string& path, std::string* why) {
  // Already gone counts as removed.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  *why = std::strerror(errno);
  return false;
}

bool PrepareJournalFile(const std::string&, std::string*) { return true; }

std::string UserFolderVariable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

fs::path FsPath(const std::string& path) { return fs::path(path); }

std::string LocalPath(const fs::path& path) { return path.native(); }

bool KeepsEntryName(const std::string&) { return true; }

bool HoldsFileMatching(const std::string& dir, const char* wildcard) {
  // A leading '*' is dropped, "*.db" leaving ".db"; without one the whole text serves as the
  // suffix.
  const std::string suffix = wildcard[0] == '*' ? wildcard + 1 : wildcard;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // An error, from opening the directory or from stepping through it, ends the loop and reads as
  // no match.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!HasSuffix(it->path().filename().native(), suffix)) continue;
    // A link counts by its target, as Windows reports a link to a
    // directory as a directory; a dangling link is no file.
    std::error_code statError;
    const fs::file_status st = it->status(statError);
    if (!statError && fs::exists(st) && !fs::is_directory(st)) return true;
  }
  return false;
}

bool OtherThreadsEnded() { return false; }

void NoteOtherThreadsEnded() {}

bool NewThreadSlot(ThreadSlotDestroy destroy, uint32_t* slot) {
  static_assert(sizeof(pthread_key_t) <= sizeof(uint32_t), "a key fits the slot number");
  pthread_key_t key;
  // pthread calls `destroy` at thread exit only for a value that is not null. On failure `slot` is
  // left as it was.
  if (::pthread_key_create(&key, destroy) != 0) return false;
  *slot = static_cast<uint32_t>(key);
  return true;
}

void* GetThreadSlot(uint32_t slot) { return ::pthread_getspecific(static_cast<pthread_key_t>(slot)); }

bool SetThreadSlot(uint32_t slot, void* value) {
  return ::pthread_setspecific(static_cast<pthread_key_t>(slot), value) == 0;
}

long ProcessId() { return static_cast<long>(::getpid()); }

int64_t CoarseMonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  // Widened to 64 bits before the multiplication: 5 s and 250000000 ns give 5250000000.
  return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void LocalTime(std::time_t when, std::tm* out) { localtime_r(&when, out); }

// GRND_NONBLOCK makes getrandom fail rather than wait for the kernel's pool early in boot;
// random_device then supplies two 32-bit halves.
uint64_t RandomBits() {
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof(bits), GRND_NONBLOCK) == static_cast<ssize_t>(sizeof(bits))) return bits;
  std::random_device device;
  return (static_cast<uint64_t>(device()) << 32) ^ device();
}

FileCheck CheckRegularFile(const std::string& path, FileOwner owner, std::string* why) {
  struct stat st;
  // lstat reports a link itself, which lets the next test refuse it as a link instead of judging
  // its target.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return FileCheck::kMissing;
    *why = std::strerror(errno);
    return FileCheck::kError;
  }
  if (S_ISLNK(st.st_mode)) {
    *why = "it is a symbolic link";
    return FileCheck::kRefused;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = "it is not a regular file";
    return FileCheck::kRefused;
  }
  if (owner == FileOwner::kThisUser && st.st_uid != ::geteuid()) {
    *why = "it belongs to another user";
    return FileCheck::kRefused;
  }
  return FileCheck::kOk;
}

}  // namespace runtime
}  // namespace comm_methodlib
