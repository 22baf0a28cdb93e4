#ifndef BASE_SINGLETON_H_
#define BASE_SINGLETON_H_

#include <atomic>
#include <new>

#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>

#include "Base/Export.h"

namespace Base {

namespace details {

// Owns the one instance of T and publishes it: the pointer is stored with
// release order after construction and read with acquire order, so a caller
// that sees it non-null also sees the finished object.
template <class T>
class SingletonHolder {
 public:
  SingletonHolder() : ptr_(nullptr) {}
  ~SingletonHolder() { delete ptr_.exchange(nullptr, std::memory_order_acq_rel); }
  SingletonHolder(const SingletonHolder&) = delete;
  SingletonHolder& operator=(const SingletonHolder&) = delete;

  T* get() const { return ptr_.load(std::memory_order_acquire); }
  void reset(T* p) { ptr_.store(p, std::memory_order_release); }

 private:
  std::atomic<T*> ptr_;
};

}  // namespace details

// Lazy, thread-safe, process-wide instance of T, created on first use and
// destroyed when the module that owns the instantiation is unloaded.
//
// A module that exports a CSingleton<T> instantiation declares it
// `extern template` in its public header. Instance() is deliberately not
// inline, so callers in other modules call the exporting module's copy and
// share its statics instead of making private ones.
template <class T>
class BASE_TEMPLATE_VISIBLE CSingleton {
 public:
  ~CSingleton() {}
  static T& Instance();

 protected:
  CSingleton() {}

 private:
  CSingleton(const CSingleton&) = delete;
  CSingleton& operator=(const CSingleton&) = delete;
};

template <class T>
T& CSingleton<T>::Instance() {
  static details::SingletonHolder<T> s_instance;
  static boost::mutex mutex;

  if (T* p = s_instance.get()) return *p;

  boost::unique_lock<boost::mutex> lock(mutex);
  T* p = s_instance.get();
  if (p == nullptr) {
    // If T's constructor throws, new frees the memory, the lock is released
    // on unwind and the holder stays empty: the next call tries again.
    p = new (std::nothrow) T;
    if (p == nullptr) throw std::bad_alloc();
    s_instance.reset(p);
  }
  return *p;
}

}  // namespace Base

#endif  // BASE_SINGLETON_H_
