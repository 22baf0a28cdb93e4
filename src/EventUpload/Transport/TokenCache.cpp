#include "EventUpload/Transport/TokenCache.h"

#include "Runtime/ProcessFork.h"

namespace comm_methodlib {

namespace {

// Registered when the library loads, so that no first use calls
// pthread_atfork (a fork holds the handlers' lock while it runs them).
const bool g_forkSafe = (runtime::CProcessFork::AddHandlers(&CTokenCache::LockForFork, &CTokenCache::UnlockAfterFork,
                                                            &CTokenCache::UnlockAfterFork),
                         true);

}  // namespace

// A fork never finds the lock held by a thread the child does not have. The
// fork makes the cache when there is none: a cheap object, and a creation
// under way on another thread is waited for rather than cut in half.
// Taken in one handler and released in another: the analysis cannot follow.
void CTokenCache::LockForFork() NO_THREAD_SAFETY_ANALYSIS { Instance().m_mutex.Lock(); }
void CTokenCache::UnlockAfterFork() NO_THREAD_SAFETY_ANALYSIS { Instance().m_mutex.Unlock(); }

CTokenCache& CTokenCache::Instance() {
  (void)g_forkSafe;
  static CTokenCache* const cache = new CTokenCache;
  return *cache;
}

bool CTokenCache::Valid(double expireTime, double nowSeconds) {
  return expireTime - kRefreshMarginSeconds > nowSeconds;
}

bool CTokenCache::IsUsableToken(const std::string& token) {
  if (token.empty()) return false;
  for (const char c : token) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7E) return false;
  }
  return true;
}

bool CTokenCache::Get(double nowSeconds, std::string* token, double* expireTime) {
  runtime::MutexLock lock(&m_mutex);
  if (m_token.empty()) return false;
  // A clock set back since the fetch ends the grace at once.
  const bool recent = nowSeconds >= m_fetchedAt && nowSeconds - m_fetchedAt < kMinRefetchSeconds;
  if (!Valid(m_expireTime, nowSeconds) && !recent) return false;
  *token = m_token;
  *expireTime = m_expireTime;
  return true;
}

void CTokenCache::Put(const std::string& token, double expireTime, double nowSeconds) {
  if (!IsUsableToken(token)) return;
  runtime::MutexLock lock(&m_mutex);
  m_token = token;
  m_expireTime = expireTime;
  m_fetchedAt = nowSeconds;
}

void CTokenCache::Drop(const std::string& token) {
  runtime::MutexLock lock(&m_mutex);
  if (m_token == token) {
    m_token.clear();
    m_expireTime = 0;
    m_fetchedAt = 0;
  }
}

void CTokenCache::Clear() {
  runtime::MutexLock lock(&m_mutex);
  m_token.clear();
  m_expireTime = 0;
  m_fetchedAt = 0;
}

}  // namespace comm_methodlib
