#include "Runtime/Settings.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "Runtime/Mutex.h"
#include "Runtime/ProcessFork.h"
#include "Runtime/SettingsRegistry.h"

extern char** environ;

namespace comm_methodlib {
namespace runtime {
namespace {

// std::less<>: a name is looked up as the caller's text, without a string.
using Snapshot = std::map<std::string, std::string, std::less<>>;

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
// process exit included) may still hold the previous one. Superseded ones
// stay reachable from g_retired, so leak checkers see them as kept.
// Readers load g_current without the lock; only making and replacing a
// snapshot take it.
//
// Invariants, under g_reloadMutex once g_current is set: g_current is
// *g_environment with every entry of *g_inCode put over it (an empty value
// in code leaves the name out, as an empty variable reads as unset);
// g_inCode is null until the first value is set in code.
Mutex g_reloadMutex;
std::atomic<Snapshot*> g_current{nullptr};
std::atomic<Snapshot*> g_inCode{nullptr};
Snapshot* g_environment GUARDED_BY(g_reloadMutex) = nullptr;
std::vector<Snapshot*>* g_retired GUARDED_BY(g_reloadMutex) = nullptr;

void Retire(Snapshot* old) REQUIRES(g_reloadMutex) {
  if (old == nullptr) return;
  if (g_retired == nullptr) g_retired = new std::vector<Snapshot*>;
  g_retired->push_back(old);
}

// Makes g_current again from the environment's snapshot and the values set
// in code.
void Publish() REQUIRES(g_reloadMutex) {
  if (g_environment == nullptr) g_environment = TakeSnapshot();
  Snapshot* merged = new Snapshot(*g_environment);
  if (const Snapshot* code = g_inCode.load(std::memory_order_relaxed)) {
    for (const auto& entry : *code) {
      if (entry.second.empty()) {
        merged->erase(entry.first);
      } else {
        (*merged)[entry.first] = entry.second;
      }
    }
  }
  Retire(g_current.exchange(merged, std::memory_order_acq_rel));
}

// A fork waits for a snapshot under way on another thread: the child's
// first setting must not find the lock held by a thread it does not have.
// Registered when the library loads.
void LockForFork() ACQUIRE(g_reloadMutex) { g_reloadMutex.Lock(); }
void UnlockAfterFork() RELEASE(g_reloadMutex) { g_reloadMutex.Unlock(); }
const bool g_forkSafe = (CProcessFork::AddHandlers(&LockForFork, &UnlockAfterFork, &UnlockAfterFork), true);

const Snapshot& Current() {
  (void)g_forkSafe;
  Snapshot* s = g_current.load(std::memory_order_acquire);
  if (s != nullptr) return *s;
  MutexLock lock(&g_reloadMutex);
  if (g_current.load(std::memory_order_acquire) == nullptr) Publish();
  return *g_current.load(std::memory_order_acquire);
}

}  // namespace

std::string Settings::Get(const std::string& name) {
  const Snapshot& s = Current();
  Snapshot::const_iterator it = s.find(name);
  return it == s.end() ? std::string() : it->second;
}

namespace {

// Never destroyed: usable at exit. Made while the library loads, so that no
// fork can find its construction under way.
const std::string& EmptyText() {
  static const std::string* const kEmpty = new std::string;
  return *kEmpty;
}
const bool g_emptyMadeAtLoad = (EmptyText(), true);

}  // namespace

const std::string& Settings::Ref(const char* name) {
  (void)g_emptyMadeAtLoad;
  const std::string& kEmpty = EmptyText();
  const Snapshot& s = Current();
  // Measured once: compared as a char pointer, every step of the search
  // would measure it again.
  Snapshot::const_iterator it = s.find(std::string_view(name));
  return it == s.end() ? kEmpty : it->second;
}

std::string Settings::GetOrDefault(const std::string& name) {
  std::string value = Get(name);
  if (!value.empty()) return value;
  const SettingInfo* info = SettingsRegistry::Find(name);
  return info == nullptr ? std::string() : std::string(info->defaultValue);
}

bool Settings::ParseNumber(const std::string& text, long long min, long long max, long long* value) {
  errno = 0;
  char* end = nullptr;
  const long long number = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || number < min || number > max) return false;
  *value = number;
  return true;
}

void Settings::Reload() {
  MutexLock lock(&g_reloadMutex);
  Retire(g_environment);
  g_environment = TakeSnapshot();
  Publish();
}

bool Settings::SetInCode(const std::string& name, const std::string* value) {
  if (!SettableInCode(name)) return false;
  MutexLock lock(&g_reloadMutex);
  const Snapshot* old = g_inCode.load(std::memory_order_relaxed);
  Snapshot* code = old == nullptr ? new Snapshot : new Snapshot(*old);
  if (value == nullptr) {
    code->erase(name);
  } else {
    (*code)[name] = *value;
  }
  Retire(g_inCode.exchange(code, std::memory_order_acq_rel));
  Publish();
  return true;
}

bool Settings::InCode(const std::string& name, std::string* value) {
  const Snapshot* code = g_inCode.load(std::memory_order_acquire);
  if (code == nullptr) return false;
  Snapshot::const_iterator it = code->find(name);
  if (it == code->end() || it->second.empty()) return false;
  *value = it->second;
  return true;
}

std::string Settings::FromEnvironment(const std::string& name) {
  (void)Current();
  MutexLock lock(&g_reloadMutex);
  Snapshot::const_iterator it = g_environment->find(name);
  return it == g_environment->end() ? std::string() : it->second;
}

bool Settings::SettableInCode(const std::string& name) {
  return SettingsRegistry::Find(name) != nullptr && !SettingsRegistry::ReadByMakerModule(name);
}

}  // namespace runtime
}  // namespace comm_methodlib
