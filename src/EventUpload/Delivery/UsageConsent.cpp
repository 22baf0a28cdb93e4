#include "EventUpload/Delivery/UsageConsent.h"

#include <cstdio>
#include <cstring>

#include "Common/ComponentDirectory.h"
#include "Runtime/Env.h"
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
  CML_LOG_ERROR(
      "[2.0][CUsageConsent] consent file %s holds no usable choice (%s): no usage event is sent until "
      "it does",
      path.c_str(), why);
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A fresh temporary file beside `path`, owner-only; its name, or empty.
std::string CreateTemporary(const std::string& path, runtime::File* file, std::string* why) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof(suffix), ".%016llx", static_cast<unsigned long long>(runtime::RandomBits()));
    std::string temp = DirectoryOf(path) + "." + CUsageConsent::kFileName + suffix;
    if (runtime::OpenFile(temp, runtime::OpenHow::kCreateNewOwnerOnly, file, why) == runtime::FileCheck::kOk) {
      return temp;
    }
    if (runtime::CheckRegularFile(temp, runtime::FileOwner::kAnyUser, why) == runtime::FileCheck::kMissing) break;
  }
  return std::string();
}

// Revoked over Given over Unknown.
Consent Stricter(Consent a, Consent b) {
  if (a == Consent::Revoked || b == Consent::Revoked) return Consent::Revoked;
  if (a == Consent::Given || b == Consent::Given) return Consent::Given;
  return Consent::Unknown;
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

std::string CUsageConsent::EarlyPath() {
  if (CDataRootDirectory::Get().empty()) return std::string();  // Path() is the early place
  const std::string& spool = runtime::Settings::Ref("KORVEX_USAGE_SPOOL");
  if (spool.empty() || spool == "off") return std::string();
  const std::string early = DirectoryOf(spool) + kFileName;
  return early == Path() || DirectoryOf(spool).empty() ? std::string() : early;
}

bool CUsageConsent::Required() { return runtime::Settings::Ref("KORVEX_REQUIRE_CONSENT") == "1"; }

void CUsageConsent::SetChangeHook(ChangeFn hook) { g_hook.store(hook, std::memory_order_release); }

int64_t CUsageConsent::CoarseNowNs() { return runtime::CoarseMonotonicNs(); }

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
  const std::string early = EarlyPath();
  if (m_unwritten.load(std::memory_order_relaxed)) {
    // A choice made before there was a directory is the newest one.
    if (WriteFile(path, held)) {
      m_unwritten.store(false, std::memory_order_relaxed);
      FollowEarly(early, held);
    }
    return held;
  }
  bool usable = true;
  Consent read = ReadFile(path, &usable);
  bool unreadable = !usable;
  if (!early.empty()) {
    read = Stricter(read, ReadFile(early, &usable));
    unreadable = unreadable || !usable;
  }
  Take(read, unreadable);
  return read;
}

bool CUsageConsent::Set(Consent consent) {
  const std::string path = Path();
  const std::string early = EarlyPath();
  const bool stored = !path.empty() && WriteFile(path, consent);
  if (stored) FollowEarly(early, consent);
  m_unwritten.store(!stored, std::memory_order_relaxed);
  if (path.empty() && !g_loggedUnstored.exchange(true, std::memory_order_relaxed)) {
    CML_LOG_INFO("[2.0][CEventUploadMgr::setConsent] no data root yet: consent holds in this process until init");
  }
  Take(consent, false);  // the file holds this choice now
  m_nextReadNs.store(CoarseNowNs() + kReadIntervalNs, std::memory_order_relaxed);
  return stored;
}

// The early place takes the choice too, so that an older one there never
// outranks it; when it cannot be written it is removed, and when neither
// works the stricter of the two holds (logged by the write).
void CUsageConsent::FollowEarly(const std::string& early, Consent consent) {
  if (early.empty() || WriteFile(early, consent)) return;
  std::string ignored;
  (void)runtime::RemoveFile(early, &ignored);
}

void CUsageConsent::Take(Consent consent, bool unreadable) {
  const bool wasUnreadable = m_unreadable.exchange(unreadable, std::memory_order_acq_rel);
  const Consent before = static_cast<Consent>(m_state.exchange(static_cast<int>(consent), std::memory_order_acq_rel));
  if (before == consent && wasUnreadable == unreadable) return;
  const ChangeFn hook = g_hook.load(std::memory_order_acquire);
  if (hook != nullptr) hook(before, consent);
}

void CUsageConsent::ResetForTest() {
  m_state.store(static_cast<int>(Consent::Unknown));
  m_nextReadNs.store(0);
  m_unwritten.store(false);
  m_unreadable.store(false);
  g_loggedUnusable.store(false);
  g_loggedUnstored.store(false);
}

Consent CUsageConsent::ReadFile(const std::string& path, bool* usable) {
  *usable = true;
  runtime::File file;
  std::string why;
  const runtime::FileCheck opened = runtime::OpenFile(path, runtime::OpenHow::kRead, &file, &why);
  if (opened == runtime::FileCheck::kMissing) return Consent::Unknown;
  if (opened != runtime::FileCheck::kOk) {
    *usable = false;
    LogUnusableOnce(path, why.c_str());
    return Consent::Unknown;
  }
  char text[32];
  long n = -1;
  const bool regular = file.IsRegularOfThisUser(&why);
  if (regular) n = file.Read(text, sizeof(text) - 1);
  file.Close();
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
  std::string why;
  if (consent == Consent::Unknown) {
    // A link is removed itself, never what it points to.
    if (runtime::RemoveFile(path, &why)) return true;
    CML_LOG_ERROR("[2.0][CUsageConsent] consent file %s cannot be removed: %s", path.c_str(), why.c_str());
    return false;
  }
  runtime::File file;
  const std::string temp = CreateTemporary(path, &file, &why);
  if (temp.empty()) {
    CML_LOG_ERROR("[2.0][CUsageConsent] consent file %s cannot be written: %s", path.c_str(), why.c_str());
    return false;
  }
  const std::string text = std::string(consent == Consent::Given ? kGiven : kRevoked) + "\n";
  bool ok = file.WriteAll(text.data(), text.size(), &why) && file.Sync(&why);
  file.Close();
  // The replace takes whatever is at the path, a link included, without
  // following it; readers see the old file or the new one.
  ok = ok && runtime::MoveReplacing(temp, path, &why);
  if (!ok) {
    std::string ignored;
    (void)runtime::RemoveFile(temp, &ignored);
    CML_LOG_ERROR("[2.0][CUsageConsent] consent file %s cannot be written: %s", path.c_str(), why.c_str());
  }
  return ok;
}

}  // namespace comm_methodlib
