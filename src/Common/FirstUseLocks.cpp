/*
 * Keeps one mutex per first use and registers the fork handlers that hold the whole set across a
 * fork().
 */
#include "Common/FirstUseLocks.h"

#include "Runtime/ProcessFork.h"

namespace comm_methodlib {
namespace {

constexpr int kLocks = static_cast<int>(FirstUse::kCount);

// Constant-initialised: usable before any static constructor has run.
std::mutex g_locks[kLocks];

void LockForFork() {
  // Ascending index is the documented lock order, so this cannot deadlock with a thread nesting
  // two.
  for (std::mutex& lock : g_locks) lock.lock();
}

void UnlockAfterFork() {
  for (int i = kLocks - 1; i >= 0; --i) g_locks[i].unlock();
}

const bool g_forkSafe = (runtime::CProcessFork::AddHandlers(&LockForFork, &UnlockAfterFork, &UnlockAfterFork), true);

}  // namespace

std::mutex& FirstUseMutex(FirstUse which) {
  (void)g_forkSafe;
  return g_locks[static_cast<int>(which)];
}

}  // namespace comm_methodlib
