/*
 * Turns the stack size setting into the attributes pool threads start with: the text is read anew
 * on each call, parsed, raised to the floor if needed and converted from KiB to bytes.
 */
#include "ThreadPool/PoolThread.h"

#include <atomic>
#include <string>

#include "Runtime/Log.h"
#include "Runtime/Settings.h"
#include "Runtime/SettingsRegistry.h"

namespace comm_methodlib {

namespace {

const char kStackVariable[] = "KORVEX_POOL_STACK_KB";
// Bounds a parsed setting so that its size in bytes is at most 2^30, which fits even a 32-bit
// size_t.
const long long kMaxStackKb = 1024LL * 1024;  // 1 GiB

}  // namespace

std::size_t PoolThreadStackBytes() {
  const long long defaultKb = runtime::SettingsRegistry::DefaultNumber(kStackVariable);
  const std::string setting = runtime::Settings::Get(kStackVariable);
  long long kb = defaultKb;
  if (!setting.empty() && !runtime::Settings::ParseNumber(setting, 0, kMaxStackKb, &kb)) {
    CML_LOG_ERROR("[2.0][PoolThreadStackBytes] invalid %s \"%s\", using %lld KiB", kStackVariable, setting.c_str(),
                  defaultKb);
  }
  // Zero skips the floor because it selects the system's default; 100 becomes 256 and returns
  // 262144 bytes.
  if (kb != 0 && kb < kMinPoolStackKb) {
    static std::atomic<bool> logged{false};  // each of the pool's threads asks
    // exchange returns the old value, so one caller logs even when several race here.
    if (!logged.exchange(true, std::memory_order_relaxed)) {
      CML_LOG_ERROR("[2.0][PoolThreadStackBytes] %s %lld is below the floor: using %lld KiB", kStackVariable, kb,
                    kMinPoolStackKb);
    }
    kb = kMinPoolStackKb;
  }
  return static_cast<std::size_t>(kb) * 1024;
}

boost::thread::attributes PoolThreadAttributes() {
  boost::thread::attributes attributes;
  // 0 leaves the system's default; sizes below the minimum are raised to it.
  attributes.set_stack_size(PoolThreadStackBytes());
  return attributes;
}

}  // namespace comm_methodlib
