#ifndef BASE_EXITSEQUENCE_H_
#define BASE_EXITSEQUENCE_H_

#include "Base/Export.h"

namespace Base {

// The library's part of process exit, in a fixed order whatever order its
// pieces were created in: first the stop hooks (the thread pool's orderly
// stop), newest first, then logging closes (records from then on are
// dropped). It runs once, from the first of its exit handlers to run; each
// Arm registers one more, so that it runs before the static destructors of
// everything created before the latest Arm (log4cxx's objects among them).
//
// Threading: every function is safe from any thread at any time. Hooks run
// on the exiting thread and must return within their own bound.
class BASE_API CExitSequence {
 public:
  using Hook = void (*)();

  // Adds a stop hook; false when the (small, fixed) table is full. Also arms.
  static bool AddStopHook(Hook hook);

  // Registers the exit handler once more (a bounded number of times in all).
  static void Arm();

  // True once the exit sequence has begun.
  static bool Begun();

  // Runs the sequence now, as the exit handler does; later runs do nothing.
  static void Run();

  CExitSequence() = delete;
};

}  // namespace Base

#endif  // BASE_EXITSEQUENCE_H_
