#ifndef COMMON_FIRSTUSELOCKS_H_
#define COMMON_FIRSTUSELOCKS_H_

#include <atomic>
#include <mutex>

namespace comm_methodlib {

// The locks under which the library's first uses run: each singleton's
// creation and the filling of the component-path cache. A fork() takes them
// all, in the order below, and releases them in both processes, so a first
// use under way on another thread ends before the fork, and a child never
// finds one of them held by a thread it does not have. The handlers are
// registered when the library loads, before any first use can run.
//
// Rule for every first use: it never calls pthread_atfork (fork holds the C
// library's handler lock while it waits for the first use) and never waits
// for a lock that a fork handler takes; the base library registers its
// handlers when it loads for that reason.
enum class FirstUse { kUploadMgr, kPool, kUserDataPath, kComponentPath, kCount };

// Lock order: a lower one may be held while a higher one is taken (the
// manager's creation makes the pool), never the reverse.
std::mutex& FirstUseMutex(FirstUse which);

// The object `instance` holds, made by `create` under the lock of `which` on
// the first call. Lock-free once made; an exception from `create` leaves
// `instance` empty and reaches the caller, and the next call tries again.
template <class T>
T& CreateOnce(std::atomic<T*>& instance, FirstUse which, T* (*create)()) {
  T* made = instance.load(std::memory_order_acquire);
  if (made != nullptr) return *made;
  std::lock_guard<std::mutex> lock(FirstUseMutex(which));
  made = instance.load(std::memory_order_relaxed);
  if (made == nullptr) {
    made = create();
    instance.store(made, std::memory_order_release);
  }
  return *made;
}

}  // namespace comm_methodlib

#endif  // COMMON_FIRSTUSELOCKS_H_
