#include "ThreadPool/ProcessStop.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include "Runtime/Log.h"
#include "Runtime/Settings.h"
#include "Runtime/SettingsRegistry.h"

namespace comm_methodlib {

namespace {

// Namespace-scope, constant-initialised and trivially destructible: readable
// from any thread at any time, even after every other static is gone.
std::atomic<bool> g_stopping{false};
std::atomic<std::chrono::steady_clock::rep> g_stopDeadline{0};

const char kTimeoutVariable[] = "KORVEX_SHUTDOWN_TIMEOUT_MS";
const long long kMaxTimeoutMs = 24LL * 60 * 60 * 1000;

std::chrono::milliseconds ShutdownTimeout() {
  const long long defaultMs = runtime::SettingsRegistry::DefaultNumber(kTimeoutVariable);
  const std::string setting = runtime::Settings::Get(kTimeoutVariable);
  if (setting.empty()) return std::chrono::milliseconds(defaultMs);
  long long value = 0;
  if (!runtime::Settings::ParseNumber(setting, 0, kMaxTimeoutMs, &value)) {
    CML_LOG_ERROR("[2.0][ShutdownTimeout] invalid %s \"%s\", using %lld ms", kTimeoutVariable, setting.c_str(),
                  defaultMs);
    return std::chrono::milliseconds(defaultMs);
  }
  return std::chrono::milliseconds(value);
}

// The part of the bound kept back from tasks: time for a task that gives up
// at the deadline to log and return before Stop stops waiting for it.
std::chrono::milliseconds Grace(std::chrono::milliseconds timeout) {
  return std::min(timeout / 4, std::chrono::milliseconds(250));
}

}  // namespace

std::chrono::steady_clock::time_point BeginProcessStop() {
  const std::chrono::milliseconds timeout = ShutdownTimeout();
  const auto bound = std::chrono::steady_clock::now() + timeout;
  // The deadline is published before the flag, so whoever sees the flag
  // also sees its deadline.
  g_stopDeadline.store((bound - Grace(timeout)).time_since_epoch().count(), std::memory_order_relaxed);
  g_stopping.store(true, std::memory_order_release);
  return bound;
}

bool ProcessStopping() { return g_stopping.load(std::memory_order_acquire); }

std::chrono::steady_clock::time_point ProcessStopDeadline() {
  return std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(g_stopDeadline.load(std::memory_order_relaxed)));
}

bool StopDeadlinePassed() { return ProcessStopping() && std::chrono::steady_clock::now() >= ProcessStopDeadline(); }

}  // namespace comm_methodlib
