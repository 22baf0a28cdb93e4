#ifndef EVENTUPLOAD_DELIVERY_USAGECONSENT_H_
#define EVENTUPLOAD_DELIVERY_USAGECONSENT_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "EventUpload/UsageTypes.h"

namespace comm_methodlib {

// The user's consent to usage upload, shared by every process through one
// small file, kFileName, in the data root (CDataRootDirectory; before init,
// the directory of KORVEX_USAGE_SPOOL's file). The file holds "given" or
// "revoked"; no file is Unknown. Once both places exist and differ, both
// are read and written: a choice made before init holds after it, and when
// the two disagree the stricter wins (revoked over given over none).
//
// A file that is there but cannot be read as a choice (another text, a
// link, not this user's, unreadable) means nothing is sent: Unreadable()
// is true until it holds a choice again, and the gate holds bodies as
// while paused. Logged once per process.
//
// Current() is for the upload thread's every event: it answers the cached
// choice and reads the file at most once a second (one clock read
// otherwise), so another process's change is seen within about a second.
// Callers' threads read Cached() through the gate (CUsageGate) only.
//
// The file is written as a temporary file of mode 0600 in the same
// directory and renamed over the old one, so a reader sees the old or the
// new choice, never part of one, and a link at the path is replaced, never
// followed. It is read only when it is a regular file of this user, opened
// without following a link; anything else counts as Unknown, logged once.
//
// Threading: any thread, also during process exit (trivially destructible
// atomics). Fork: the child keeps the cached choice and reads the same file.
class CUsageConsent {
 public:
  // Called once per change the process sees (its own or another
  // process's), on the thread that saw it. Must not call Set.
  using ChangeFn = void (*)(Consent from, Consent to);

  static constexpr char kFileName[] = "UsageConsent";

  static CUsageConsent& Instance();

  // The file's path; empty when there is no directory for it yet.
  static std::string Path();
  // The file's place before init (beside KORVEX_USAGE_SPOOL's file) when it
  // is not Path(); else empty.
  static std::string EarlyPath();
  // KORVEX_REQUIRE_CONSENT=1: nothing is sent while the choice is Unknown.
  static bool Required();
  static void SetChangeHook(ChangeFn hook);

  // The cached choice; the file is read when the last read is a second old.
  Consent Current();
  // The cached choice, without a look at the file: one atomic load.
  Consent Cached() const { return static_cast<Consent>(m_state.load(std::memory_order_acquire)); }
  // Whether the last read found a file that holds no choice.
  bool Unreadable() const { return m_unreadable.load(std::memory_order_acquire); }
  // Reads the file now.
  Consent Reload();
  // Records `consent` (writing or, for Unknown, removing the file) and
  // takes it at once. False when it could not be written (logged): it then
  // holds in this process only, and is written when a directory appears.
  [[nodiscard]] bool Set(Consent consent);

  // Reads and writes of a file at `path`, for the tool and tests.
  static Consent ReadFile(const std::string& path, bool* usable);
  [[nodiscard]] static bool WriteFile(const std::string& path, Consent consent);

  // For tests: forgets the cached choice, as a fresh process would.
  void ResetForTest();

 private:
  // Takes the choice and whether a file was unreadable; the hook hears of
  // a change of either (from == to when only the second changed).
  void Take(Consent consent, bool unreadable);
  static void FollowEarly(const std::string& early, Consent consent);
  static int64_t CoarseNowNs();

  std::atomic<int> m_state{static_cast<int>(Consent::Unknown)};
  std::atomic<int64_t> m_nextReadNs{0};
  std::atomic<bool> m_unwritten{false};  // Set could not store the choice yet
  std::atomic<bool> m_unreadable{false};
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_DELIVERY_USAGECONSENT_H_
