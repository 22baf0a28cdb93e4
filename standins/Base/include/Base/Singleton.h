#ifndef BASE_SINGLETON_H_
#define BASE_SINGLETON_H_

#include "Base/Export.h"

namespace Base {

// Lazy, thread-safe, process-wide instance of T, created on first use and
// never destroyed (see Create).
//
// Failure: an exception from T's constructor (or from allocation) leaves
// Instance() and the next call tries again. Threading: callers racing on the
// first call wait for one construction; afterwards a call is one acquire
// load. Valid at any time, also during static destruction at process exit.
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

  // The one way an instance is made (a specialised Instance() uses it too).
  // It is never destroyed: it stays reachable through the function-local
  // pointer that holds it (so leak checkers count it as kept), and threads
  // that still call in while the process exits find it intact. A T whose
  // work must end in order at exit registers an exit handler of its own
  // instead of relying on its destructor. T befriends CSingleton<T>.
  static T* Create() { return new T; }
};

template <class T>
T& CSingleton<T>::Instance() {
  // A function-local static: initialised once under the compiler's guard,
  // retried when the initialisation throws, trivially destructible.
  static T* const s_instance = Create();
  return *s_instance;
}

}  // namespace Base

#endif  // BASE_SINGLETON_H_
