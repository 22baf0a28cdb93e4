#ifndef RUNTIME_PROCESSFORK_H_
#define RUNTIME_PROCESSFORK_H_

#include <cstdint>

namespace comm_methodlib {
namespace runtime {

// What the library does about fork(). A child has only the forking thread:
// whatever other threads were doing (holding a lock, half through a queue)
// stays frozen in its copy of memory. Each piece that owns threads, locks or
// connections registers handlers here (pthread_atfork where there is fork;
// nothing elsewhere) and either takes its locks in `prepare` and releases
// them in `parent` and `child`, or rebuilds its state in `child` without
// touching the old one.
//
// Threading: handlers run on the forking thread; `child` runs while the
// child still has that one thread, so it must be short (no threads started,
// no blocking: set state up for the first use instead). Registration is
// thread-safe; handlers cannot be removed.
class CProcessFork {
 public:
  using Handler = void (*)();

  // Registers one set (any may be null). Prepare handlers run in the
  // reverse order of registration, parent and child handlers in order.
  static void AddHandlers(Handler prepare, Handler parent, Handler child);

  // Forks this process has gone through as a child: 0 in a process that was
  // never forked, one more in each child. A piece that cannot register a
  // handler (say, a connection opened lazily) keeps the generation it was
  // made in and reopens when it differs. Lock-free.
  static uint64_t Generation();

  CProcessFork() = delete;
};

}  // namespace runtime
}  // namespace comm_methodlib

#endif  // RUNTIME_PROCESSFORK_H_
