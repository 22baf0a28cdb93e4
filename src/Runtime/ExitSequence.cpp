#include "Runtime/ExitSequence.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "Base/Log.h"
#include "Runtime/LogProbe.h"

namespace comm_methodlib {
namespace runtime {
namespace {

// Namespace-scope atomics only: constant-initialised and trivially
// destructible, so usable until the process ends.
const int kMaxHooks = 8;
std::atomic<CExitSequence::Hook> g_hooks[kMaxHooks];
std::atomic<int> g_hookCount{0};
std::atomic<bool> g_begun{false};
std::atomic<bool> g_finished{false};
// atexit is guaranteed for 32 registrations; leave the client most of them.
const int kMaxArms = 16;
std::atomic<int> g_arms{0};
// LogProbe's count of appenders added, as of the last Arm.
std::atomic<uint64_t> g_armedAtAppenders{0};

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
  // The logger registers its close at exit when it starts: it must exist
  // before this handler is registered, so that the stop runs first.
  Base::CSingleton<Base::details::CLog>::Instance();
  g_armedAtAppenders.store(LogProbe::AppendersAdded(), std::memory_order_relaxed);
  if (g_arms.fetch_add(1) >= kMaxArms) return;
  std::atexit(&OnExit);
}

void CExitSequence::KeepAheadOfLogging() {
  const uint64_t added = LogProbe::AppendersAdded();
  if (added == g_armedAtAppenders.load(std::memory_order_relaxed)) return;
  // Two threads may both arm here: one registration more, within the bound.
  Arm();
}

bool CExitSequence::Begun() { return g_begun.load(std::memory_order_acquire); }

bool CExitSequence::Finished() { return g_finished.load(std::memory_order_acquire); }

void CExitSequence::Run() {
  if (g_begun.exchange(true, std::memory_order_acq_rel)) return;
  for (int i = std::min(g_hookCount.load(), kMaxHooks) - 1; i >= 0; --i) {
    if (Hook hook = g_hooks[i].load(std::memory_order_acquire)) hook();
  }
  g_finished.store(true, std::memory_order_release);
}

}  // namespace runtime
}  // namespace comm_methodlib
