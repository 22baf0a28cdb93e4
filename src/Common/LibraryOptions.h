#ifndef COMMON_LIBRARYOPTIONS_H_
#define COMMON_LIBRARYOPTIONS_H_

#include <string>

#include "Common/Export.h"

namespace comm_methodlib {

// The library's settings given in code rather than as KORVEX_* environment
// variables. A setting is named as its variable is ("KORVEX_USAGE_URL");
// docs/settings.md lists them all.
//
// Precedence, name by name: a value set here, else the environment as the
// library first read it (or as CLibraryOptions::reloadEnvironment last read
// it), else the setting's default. unset() returns a name to its
// environment value.
//
// When: best before the first call into either service. A later set() is
// seen by every later read; the settings read once keep the value they had
// then: KORVEX_POOL_STACK_KB when the pool starts, KORVEX_DATA_ROOT at
// init, KORVEX_USAGE_SPOOL and KORVEX_USAGE_SPOOL_MAX_EVENTS when the
// outbox is opened; the cloud credentials are used only when a new token is
// fetched.
//
// Three settings belong to the maker's modules, which read their own
// configuration (the stand-ins: their environment, at each call), and are
// refused here: KORVEX_USAGE_REGION (the base library's region),
// KORVEX_PLATFORM_URL (the communication layer's server) and
// KORVEX_LOG_BACKGROUND (the base library's logger). KORVEX_USAGE_URL and
// KORVEX_USAGE_URL_<N> set here are used in place of the base library's
// answer; KORVEX_CA_BUNDLE set here is trusted by the library's own
// uploads, while the access-token request goes through the base library.
//
// Thread-safe; a value is copied.
class COMMONMETHODLIB_API CLibraryOptions {
 public:
  // Sets `name` to `value` (an empty value is "unset" for every setting,
  // as an empty variable is). False, and nothing changed, for a name that
  // is not a KORVEX_* setting of the library or is one of the maker's.
  static bool set(const std::string& name, const std::string& value);
  // Forgets a value set in code; false when `name` is refused by set().
  static bool unset(const std::string& name);
  // The value in force by the rule above ("" when none and no default).
  static std::string get(const std::string& name);
  // Reads the KORVEX_* environment again, for a client that changed its
  // own environment; values set in code stay in force over it.
  static void reloadEnvironment();
};

// The version of the loaded library ("1.0.0"), which may be later than the
// CML_VERSION_STRING of the headers a client was built with.
COMMONMETHODLIB_API const char* libraryVersion();

}  // namespace comm_methodlib

#endif  // COMMON_LIBRARYOPTIONS_H_
