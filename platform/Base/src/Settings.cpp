#include "Base/Settings.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

extern char** environ;

namespace Base {
namespace {

using Snapshot = std::map<std::string, std::string>;

const char kPrefix[] = "KORVEX_";

Snapshot* TakeSnapshot() {
  Snapshot* s = new Snapshot;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, kPrefix, sizeof(kPrefix) - 1) != 0) continue;
    const char* eq = std::strchr(*e, '=');
    if (eq == nullptr) continue;
    (*s)[std::string(*e, static_cast<size_t>(eq - *e))] = std::string(eq + 1);
  }
  return s;
}

// Snapshots are never freed: a reader on another thread (a pool thread at
// process exit included) may still hold the previous one.
std::atomic<Snapshot*> g_current{nullptr};
std::mutex g_reloadMutex;

const Snapshot& Current() {
  Snapshot* s = g_current.load(std::memory_order_acquire);
  if (s != nullptr) return *s;
  std::lock_guard<std::mutex> lock(g_reloadMutex);
  s = g_current.load(std::memory_order_acquire);
  if (s == nullptr) {
    s = TakeSnapshot();
    g_current.store(s, std::memory_order_release);
  }
  return *s;
}

}  // namespace

std::string Settings::Get(const std::string& name) {
  const Snapshot& s = Current();
  Snapshot::const_iterator it = s.find(name);
  return it == s.end() ? std::string() : it->second;
}

void Settings::Reload() {
  std::lock_guard<std::mutex> lock(g_reloadMutex);
  g_current.store(TakeSnapshot(), std::memory_order_release);
}

}  // namespace Base
