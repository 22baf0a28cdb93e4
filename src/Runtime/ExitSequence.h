#ifndef RUNTIME_EXITSEQUENCE_H_
#define RUNTIME_EXITSEQUENCE_H_

namespace comm_methodlib {
namespace runtime {

// The library's part of process exit: its stop hooks (the thread pool's
// orderly stop, which spools what is left to the outbox), newest first. It
// runs once, from the first of its exit handlers to run. Exit handlers run
// newest first, and the base library's logger closes itself from handlers
// of its own, registered when it starts and whenever logging is
// configured: each Arm registers one more handler here, so that the stop
// runs while the logger still writes. KeepAheadOfLogging arms again once
// log4cxx has been configured since the last Arm.
//
// Threading: every function is safe from any thread at any time. Hooks run
// on the exiting thread and must return within their own bound.
class CExitSequence {
 public:
  using Hook = void (*)();

  // Adds a stop hook; false when the (small, fixed) table is full. Also arms.
  static bool AddStopHook(Hook hook);

  // Registers the exit handler once more (a bounded number of times in all).
  static void Arm();

  // Arms when log4cxx has had an appender added since the last Arm (the
  // logger's configuration then registered a close of its own). One atomic
  // load otherwise: called on every task handed to the pool. Logging that
  // is configured after the last task was handed over is not seen: records
  // made at exit may then be dropped.
  static void KeepAheadOfLogging();

  // True once the exit sequence has begun.
  static bool Begun();
  // True once its stop hooks have all returned.
  static bool Finished();

  // Runs the stop hooks now, as the exit handler does; later runs do nothing.
  static void Run();

  CExitSequence() = delete;
};

}  // namespace runtime
}  // namespace comm_methodlib

#endif  // RUNTIME_EXITSEQUENCE_H_
