#ifndef EVENTUPLOAD_TRANSPORT_TOKENCACHE_H_
#define EVENTUPLOAD_TRANSPORT_TOKENCACHE_H_

#include <string>

#include "Runtime/Mutex.h"

namespace comm_methodlib {

// The cloud access token, kept process-wide so that consecutive events share
// it while it is valid.
//
// The token reply's "expireTime" is taken as an absolute time in seconds
// since 1970-01-01 UTC. A token is renewed once it has kRefreshMarginSeconds
// left or less. One that already has (no usable expiry: missing, zero, in
// the past or within the margin, as from a client whose clock runs fast) is
// still handed out for kMinRefetchSeconds after it was fetched: the token
// service is asked at most once a minute unless a 401 drops the token.
class CTokenCache {
 public:
  static constexpr int kRefreshMarginSeconds = 60;
  static constexpr int kMinRefetchSeconds = 60;

  // The process-wide cache. Never destroyed: pool threads may use it while
  // the process exits. Kept across fork(): the token is still valid in the
  // child; the lock is held by the forking thread over the fork.
  static CTokenCache& Instance();

  // Whether `token` may be sent as "Authorization: Bearer <token>": not
  // empty, printable ASCII (0x21..0x7E) only, so no space, control
  // character, NUL or byte above 0x7E (RFC 6750 token68 is a subset).
  static bool IsUsableToken(const std::string& token);

  // True and the token with its expiry when one may be used at
  // `nowSeconds` (see above).
  bool Get(double nowSeconds, std::string* token, double* expireTime);
  // Keeps `token`, fetched at `nowSeconds`, if it is usable.
  void Put(const std::string& token, double expireTime, double nowSeconds);
  // Forgets `token` (refused by the server); a newer token stays.
  void Drop(const std::string& token);
  // Forgets whatever is kept.
  void Clear();

  // The fork handlers, registered when the library loads: the lock is held
  // over fork() and released in both processes.
  static void LockForFork();
  static void UnlockAfterFork();

 private:
  CTokenCache() : m_expireTime(0), m_fetchedAt(0) {}
  static bool Valid(double expireTime, double nowSeconds);

  runtime::Mutex m_mutex;
  std::string m_token GUARDED_BY(m_mutex);
  double m_expireTime GUARDED_BY(m_mutex);
  double m_fetchedAt GUARDED_BY(m_mutex);  // the wall clock of Put
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_TRANSPORT_TOKENCACHE_H_
