#ifndef STANDINS_COMMON_PLATFORM_H_
#define STANDINS_COMMON_PLATFORM_H_

// The stand-ins' one layer over the operating system, for what POSIX and
// Windows do differently (posix/Platform.cpp, windows/Platform.cpp). Linked
// into each stand-in that needs it and exported by none. Paths are narrow
// text in the local code page with the system's own separators. Never
// throws except on allocation failure.

#include <cstdint>
#include <string>

namespace standins {

// 16 random bytes of a version 4 UUID.
void NewUuid(unsigned char out[16]);

// Local code page text as wide text: UTF-8 decoded one code point per
// wchar_t on POSIX (invalid bytes become U+FFFD), the ANSI code page
// converted to UTF-16 on Windows.
std::wstring LocalToWide(const std::string& text);

// Whether `path` exists (mode 0) or allows the access of POSIX's access()
// mode (R_OK, W_OK, X_OK; on Windows only existence is asked). A dangling
// link does not exist.
bool PathAccess(const std::string& path, int mode);

// Creates one directory; true when it was created.
bool MakeDirectory(const std::string& path);

// Copies the regular file `source` to `destination` through a temporary
// file beside it, so that the destination appears whole or not at all;
// with `failIfExists` an existing destination (a link included) is left
// as it is and the copy fails. True when copied.
bool CopyRegularFile(const std::string& source, const std::string& destination, bool failIfExists);

// Registers fork handlers (pthread_atfork); does nothing where processes
// do not fork.
void AddForkHandlers(void (*prepare)(), void (*parent)(), void (*child)());

// Whether the process is ending and its other threads are gone (Windows
// ends them before its DLLs' exit handlers run); then nothing may wait for
// another thread. Never true on POSIX. NoteOtherThreadsEnded is called by
// the base library's DLL entry point as the process detaches.
bool OtherThreadsEnded();
void NoteOtherThreadsEnded();

// A per-thread pointer whose `destroy` runs on the thread as it ends, for a
// value set and not null: fiber-local storage on Windows, whose callbacks
// run before mingw-w64's runtime frees its emulated thread-local storage
// (which it may free before a thread_local object's destructor has run);
// a pthread key on POSIX. False when the system has no slot left.
bool NewThreadSlot(void (*destroy)(void*), uint32_t* slot);
void* GetThreadSlot(uint32_t slot);
bool SetThreadSlot(uint32_t slot, void* value);

// The calling thread's T, made on first use and destroyed as the thread
// ends: a thread_local T on POSIX; on Windows made on the heap and
// destroyed from a thread slot (kept without one, and on the thread that
// ends the process), so that no destructor runs on freed thread-local
// storage.
template <typename T>
T& ThreadObject();

#if defined(_WIN32)
template <typename T>
T& ThreadObject() {
  thread_local T* mine = nullptr;
  if (mine != nullptr) return *mine;
  static uint32_t slot = 0;
  // Kept on the thread that ends the process (its callbacks run once the
  // other threads are gone; a destructor could wait for one of them).
  static const bool haveSlot = NewThreadSlot(
      [](void* object) {
        if (!OtherThreadsEnded()) delete static_cast<T*>(object);
      },
      &slot);
  T* made = new T();
  if (haveSlot) (void)SetThreadSlot(slot, made);
  mine = made;
  return *mine;
}
#else
template <typename T>
T& ThreadObject() {
  thread_local T mine;
  return mine;
}
#endif

}  // namespace standins

#endif  // STANDINS_COMMON_PLATFORM_H_
