#include "Base/ExitSequence.h"

#include <atomic>
#include <algorithm>
#include <cstdlib>

#include "Base/Log.h"

namespace Base {
namespace {

// Namespace-scope atomics only: constant-initialised and trivially
// destructible, so usable until the process ends.
const int kMaxHooks = 8;
std::atomic<CExitSequence::Hook> g_hooks[kMaxHooks];
std::atomic<int> g_hookCount{0};
std::atomic<bool> g_begun{false};
// atexit is guaranteed for 32 registrations; leave the client most of them.
const int kMaxArms = 16;
std::atomic<int> g_arms{0};

void OnExit() { CExitSequence::Run(); }

}  // namespace

bool CExitSequence::AddStopHook(Hook hook) {
  const int slot = g_hookCount.fetch_add(1);
  if (slot >= kMaxHooks) {
    g_hookCount.fetch_sub(1);
    return false;
  }
  g_hooks[slot].store(hook, std::memory_order_release);
  Arm();
  return true;
}

void CExitSequence::Arm() {
  if (g_arms.fetch_add(1) >= kMaxArms) return;
  std::atexit(&OnExit);
}

bool CExitSequence::Begun() { return g_begun.load(std::memory_order_acquire); }

void CExitSequence::Run() {
  if (g_begun.exchange(true, std::memory_order_acq_rel)) return;
  for (int i = std::min(g_hookCount.load(), kMaxHooks) - 1; i >= 0; --i) {
    if (Hook hook = g_hooks[i].load(std::memory_order_acquire)) hook();
  }
  CSingleton<details::CLog>::Instance().Close();
}

}  // namespace Base
