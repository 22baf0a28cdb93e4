#include "EventUpload/Delivery/UsageConsent.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Common/ComponentDirectory.h"
#include "Runtime/Log.h"
#include "Runtime/Settings.h"

namespace comm_methodlib {
namespace {

const int64_t kReadIntervalNs = 1000000000;
const char kGiven[] = "given";
const char kRevoked[] = "revoked";

CUsageConsent g_consent;
std::atomic<CUsageConsent::ChangeFn> g_hook{nullptr};
std::atomic<bool> g_loggedUnusable{false};
std::atomic<bool> g_loggedUnstored{false};

void LogUnusableOnce(const std::string& path, const char* why) {
  if (g_loggedUnusable.exchange(true, std::memory_order_relaxed)) return;
  CML_LOG_ERROR("[2.0][CUsageConsent] consent file %s is not used (%s): consent counts as unknown", path.c_str(),
                why);
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

constexpr char CUsageConsent::kFileName[];

CUsageConsent& CUsageConsent::Instance() { return g_consent; }

std::string CUsageConsent::Path() {
  std::string dir = CDataRootDirectory::Get();
  if (dir.empty()) {
    const std::string& spool = runtime::Settings::Ref("KORVEX_USAGE_SPOOL");
    if (spool.empty() || spool == "off") return std::string();
    dir = DirectoryOf(spool);
  } else if (dir.back() != '/') {
    dir += '/';
  }
  return dir + kFileName;
}

bool CUsageConsent::Required() { return runtime::Settings::Ref("KORVEX_REQUIRE_CONSENT") == "1"; }

void CUsageConsent::SetChangeHook(ChangeFn hook) { g_hook.store(hook, std::memory_order_release); }

int64_t CUsageConsent::CoarseNowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// One caller a second wins the read; the others answer the cached choice.
Consent CUsageConsent::Current() {
  const int64_t now = CoarseNowNs();
  int64_t next = m_nextReadNs.load(std::memory_order_relaxed);
  if (now >= next && m_nextReadNs.compare_exchange_strong(next, now + kReadIntervalNs, std::memory_order_relaxed)) {
    return Reload();
  }
  return static_cast<Consent>(m_state.load(std::memory_order_acquire));
}

Consent CUsageConsent::Reload() {
  const std::string path = Path();
  const Consent held = static_cast<Consent>(m_state.load(std::memory_order_acquire));
  if (path.empty()) return held;
  if (m_unwritten.load(std::memory_order_relaxed)) {
    // A choice made before there was a directory is the newest one.
    if (WriteFile(path, held)) m_unwritten.store(false, std::memory_order_relaxed);
    return held;
  }
  bool usable = true;
  const Consent read = ReadFile(path, &usable);
  Take(read);
  return read;
}

bool CUsageConsent::Set(Consent consent) {
  const std::string path = Path();
  const bool stored = !path.empty() && WriteFile(path, consent);
  m_unwritten.store(!stored, std::memory_order_relaxed);
  if (path.empty() && !g_loggedUnstored.exchange(true, std::memory_order_relaxed)) {
    CML_LOG_INFO("[2.0][CEventUploadMgr::setConsent] no data root yet: consent holds in this process until init");
  }
  Take(consent);
  m_nextReadNs.store(CoarseNowNs() + kReadIntervalNs, std::memory_order_relaxed);
  return stored;
}

void CUsageConsent::Take(Consent consent) {
  const Consent before = static_cast<Consent>(m_state.exchange(static_cast<int>(consent), std::memory_order_acq_rel));
  if (before == consent) return;
  const ChangeFn hook = g_hook.load(std::memory_order_acquire);
  if (hook != nullptr) hook(before, consent);
}

void CUsageConsent::ResetForTest() {
  m_state.store(static_cast<int>(Consent::Unknown));
  m_nextReadNs.store(0);
  m_unwritten.store(false);
  g_loggedUnusable.store(false);
  g_loggedUnstored.store(false);
}

Consent CUsageConsent::ReadFile(const std::string& path, bool* usable) {
  *usable = true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return Consent::Unknown;
    *usable = false;
    LogUnusableOnce(path, errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
    return Consent::Unknown;
  }
  struct stat st;
  char text[32];
  ssize_t n = -1;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
  if (regular) n = ::read(fd, text, sizeof(text) - 1);
  ::close(fd);
  if (!regular || n < 0) {
    *usable = false;
    LogUnusableOnce(path, regular ? "it cannot be read" : "it is not a regular file of this user");
    return Consent::Unknown;
  }
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) --n;
  text[n] = '\0';
  if (std::strcmp(text, kGiven) == 0) return Consent::Given;
  if (std::strcmp(text, kRevoked) == 0) return Consent::Revoked;
  *usable = false;
  LogUnusableOnce(path, "it holds neither \"given\" nor \"revoked\"");
  return Consent::Unknown;
}

bool CUsageConsent::WriteFile(const std::string& path, Consent consent) {
  if (consent == Consent::Unknown) {
    // unlink removes a link itself, never what it points to.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    CML_LOG_ERROR("[2.0][CUsageConsent] consent file %s cannot be removed: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  std::string temp = DirectoryOf(path) + "." + kFileName + ".XXXXXX";
  // mkostemp creates the file new (O_EXCL) with mode 0600.
  const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) {
    CML_LOG_ERROR("[2.0][CUsageConsent] consent file %s cannot be written: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  const std::string text = std::string(consent == Consent::Given ? kGiven : kRevoked) + "\n";
  bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  // rename replaces whatever is at the path, a link included, without
  // following it; readers see the old file or the new one.
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    const int error = errno;
    (void)::unlink(temp.c_str());
    CML_LOG_ERROR("[2.0][CUsageConsent] consent file %s cannot be written: %s", path.c_str(), std::strerror(error));
  }
  return ok;
}

}  // namespace comm_methodlib
