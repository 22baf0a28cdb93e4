#ifndef THREADPOOL_PROCESSSTOP_H_
#define THREADPOOL_PROCESSSTOP_H_

#include <chrono>

namespace comm_methodlib {

// The process-wide stop state of the pool: whether a stop has begun and the
// deadline by which tasks should give up blocking work. Lock-free and safe
// from any thread at any time, also while or after the pool is destroyed:
// the state is constant-initialised and never destroyed.

// Marks the process as stopping and returns the bound by which Stop gives
// up on its threads: now plus KORVEX_SHUTDOWN_TIMEOUT_MS (milliseconds,
// its default is runtime::SettingsRegistry's; an invalid value is logged
// and the default used). The deadline for tasks lies a quarter of the
// timeout, at most 250 ms, before it, so that a task giving up at the
// deadline can still log and return in time. Called once, by the first Stop.
std::chrono::steady_clock::time_point BeginProcessStop();

// Whether BeginProcessStop has run in this process.
bool ProcessStopping();
// The deadline for tasks; meaningful once ProcessStopping is true.
std::chrono::steady_clock::time_point ProcessStopDeadline();

// True once the deadline for tasks has passed: stopping threads then start
// no further entries, which leaves them the rest of the bound to return.
bool StopDeadlinePassed();

}  // namespace comm_methodlib

#endif  // THREADPOOL_PROCESSSTOP_H_
