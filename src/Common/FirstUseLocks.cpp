#include "Common/FirstUseLocks.h"

#include "Common/Export.h"
#include "Runtime/ProcessFork.h"

namespace comm_methodlib {
namespace {

constexpr int kLocks = static_cast<int>(FirstUse::kCount);

// Constant-initialised: usable before any static constructor has run.
std::mutex g_poolMutex;
std::mutex g_componentPathMutex;

}  // namespace

// The exported singletons' creation locks are their accessors' `mutex`
// statics, under the names a client built against the maker's singleton
// header links against (a boost::mutex there, on POSIX one pthread mutex
// as std::mutex is).
extern COMMONMETHODLIB_API std::mutex g_uploadMgrMutex __asm__(
    "_ZZN4Base10CSingletonIN14comm_methodlib15CEventUploadMgrEE8InstanceEvE5mutex");
extern COMMONMETHODLIB_API std::mutex g_userDataPathMutex __asm__(
    "_ZZN4Base10CSingletonIN14comm_methodlib13CUserDataPathEE8InstanceEvE5mutex");
std::mutex g_uploadMgrMutex;
std::mutex g_userDataPathMutex;

namespace {

// In FirstUse order.
std::mutex* const g_locks[kLocks] = {&g_uploadMgrMutex, &g_poolMutex, &g_userDataPathMutex, &g_componentPathMutex};

void LockForFork() {
  for (std::mutex* lock : g_locks) lock->lock();
}

void UnlockAfterFork() {
  for (int i = kLocks - 1; i >= 0; --i) g_locks[i]->unlock();
}

const bool g_forkSafe = (runtime::CProcessFork::AddHandlers(&LockForFork, &UnlockAfterFork, &UnlockAfterFork), true);

}  // namespace

std::mutex& FirstUseMutex(FirstUse which) {
  (void)g_forkSafe;
  return *g_locks[static_cast<int>(which)];
}

}  // namespace comm_methodlib
