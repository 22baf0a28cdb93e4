#ifndef RUNTIME_MUTEX_H_
#define RUNTIME_MUTEX_H_

#include <mutex>

#include "Runtime/ThreadAnnotations.h"

namespace comm_methodlib {
namespace runtime {

// A lock the thread-safety analysis knows of: the standard library's
// mutexes carry no capability attributes, so state guarded by them cannot
// be checked. A thin wrapper over `Native` (std::mutex, or boost's mutexes
// where the pool's contract names them): every call is inline and forwards
// to it, nothing is added to its size.
//
// Threading: as `Native`. LockShared and UnlockShared exist only for a
// `Native` with shared locking (boost::shared_mutex).
template <class Native>
class CAPABILITY("mutex") BasicMutex {
 public:
  using NativeType = Native;

  // Constant-initialised where `Native` allows it (std::mutex): a lock at
  // namespace scope is usable before any static constructor has run.
  constexpr BasicMutex() = default;
  BasicMutex(const BasicMutex&) = delete;
  BasicMutex& operator=(const BasicMutex&) = delete;

  void Lock() ACQUIRE() { m_native.lock(); }
  void Unlock() RELEASE() { m_native.unlock(); }
  // True when the lock was free and is held now.
  bool TryLock() TRY_ACQUIRE(true) { return m_native.try_lock(); }
  void LockShared() ACQUIRE_SHARED() { m_native.lock_shared(); }
  void UnlockShared() RELEASE_SHARED() { m_native.unlock_shared(); }

  // Tells the analysis that the caller holds the lock; checks nothing.
  void AssertHeld() ASSERT_CAPABILITY(this) {}

  // The lock itself, for code the analysis does not see (a condition
  // variable goes through BasicMutexLock::native() instead).
  Native& native() RETURN_CAPABILITY(this) { return m_native; }

 private:
  Native m_native;
};

// Holds a BasicMutex for its scope. `NativeLock` is the lock object a
// condition variable waits with (std::unique_lock for
// std::condition_variable, boost::unique_lock for boost's); a wait releases
// and retakes the lock inside the call, so the analysis rightly sees it
// held throughout.
template <class M, class NativeLock = std::unique_lock<typename M::NativeType>>
class SCOPED_CAPABILITY BasicMutexLock {
 public:
  explicit BasicMutexLock(M* mu) ACQUIRE(mu) : m_lock(mu->native()) {}
  // Takes over a lock the caller holds (after a TryLock that succeeded).
  BasicMutexLock(M* mu, std::adopt_lock_t) REQUIRES(mu) : m_lock(mu->native(), std::adopt_lock) {}
  ~BasicMutexLock() RELEASE() {}

  BasicMutexLock(const BasicMutexLock&) = delete;
  BasicMutexLock& operator=(const BasicMutexLock&) = delete;

  // For condition variables only: the lock must be held again when the
  // wait returns, which every wait of the standard and of boost does.
  NativeLock& native() { return m_lock; }

 private:
  NativeLock m_lock;
};

// Holds a BasicMutex shared (a reader's lock) for its scope.
template <class M>
class SCOPED_CAPABILITY BasicReaderLock {
 public:
  explicit BasicReaderLock(M* mu) ACQUIRE_SHARED(mu) : m_mu(mu) { m_mu->LockShared(); }
  ~BasicReaderLock() RELEASE() { m_mu->UnlockShared(); }

  BasicReaderLock(const BasicReaderLock&) = delete;
  BasicReaderLock& operator=(const BasicReaderLock&) = delete;

 private:
  M* const m_mu;
};

using Mutex = BasicMutex<std::mutex>;
using MutexLock = BasicMutexLock<Mutex>;
static_assert(sizeof(Mutex) == sizeof(std::mutex), "the wrapper adds nothing to the lock");

}  // namespace runtime
}  // namespace comm_methodlib

#endif  // RUNTIME_MUTEX_H_
