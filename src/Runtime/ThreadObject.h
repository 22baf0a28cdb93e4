#ifndef RUNTIME_THREADOBJECT_H_
#define RUNTIME_THREADOBJECT_H_

#include "Runtime/Env.h"

namespace comm_methodlib {
namespace runtime {

// The calling thread's object of type T, made on its first use there and
// destroyed as the thread ends: a thread_local T for types with a
// destructor. `Tag` tells apart two objects of one type.
//
// POSIX: a thread_local object. Windows: mingw-w64's thread_local objects
// live in emulated thread-local storage that its runtime may free before
// their destructors run, which then write to freed memory (a corrupted heap
// and a thread that never ends). There the object is made on the heap and
// destroyed from a thread slot (Env.h), whose callback runs first; the
// thread_local holds only a pointer, which has no destructor. Without a
// slot, and on the thread that ends the process, the object is kept.
//
// Threading: each thread sees only its own object.
template <typename T, typename Tag = T>
T& ThreadObject();

#if defined(_WIN32)
// Not for the thread that ends the process: its callbacks run once the
// other threads are gone, and a destructor could wait for one of them.
template <typename T>
void DeleteThreadObject(void* object) {
  if (!OtherThreadsEnded()) delete static_cast<T*>(object);
}

template <typename T, typename Tag>
T& ThreadObject() {
  thread_local T* mine = nullptr;
  if (mine != nullptr) return *mine;
  static uint32_t slot = 0;
  static const bool haveSlot = NewThreadSlot(&DeleteThreadObject<T>, &slot);
  T* made = new T();
  if (haveSlot && !SetThreadSlot(slot, made)) {
    // Not destroyed with the thread: kept, rather than lost half used.
  }
  mine = made;
  return *mine;
}
#else
template <typename T, typename Tag>
T& ThreadObject() {
  thread_local T mine;
  return mine;
}
#endif

}  // namespace runtime
}  // namespace comm_methodlib

#endif  // RUNTIME_THREADOBJECT_H_
