#ifndef RUNTIME_SETTINGS_H_
#define RUNTIME_SETTINGS_H_

#include <string>

namespace comm_methodlib {
namespace runtime {

// The KORVEX_* settings: the environment variables, read once at first use
// so that every thread sees one consistent set without racing on the
// environment, with the values a client set in code (CLibraryOptions,
// Common/LibraryOptions.h, implemented in Common/LibraryOptions.cpp) put over them. Their names, meanings and
// defaults are listed in Runtime/SettingsRegistry.h.
class Settings {
 public:
  // The variable's value as of the first use (or the last Reload); empty
  // when it is unset.
  static std::string Get(const std::string& name);
  // The same value without a copy, and `name` looked up as it is: for paths
  // that run per event. The reference stays valid for the process's life
  // (a Reload leaves it as it was).
  static const std::string& Ref(const char* name);
  // Get, or the setting's default from SettingsRegistry when it is unset.
  static std::string GetOrDefault(const std::string& name);

  // A numeric setting's text read as a decimal integer within [min, max]
  // (leading blanks and a sign allowed, as strtoll reads them); false for
  // anything else: no digits, characters after them, out of range. The
  // caller logs what it does instead.
  static bool ParseNumber(const std::string& text, long long min, long long max, long long* value);

  // Takes a fresh snapshot of the environment. For tests and for a client
  // that changes its environment; calls running meanwhile keep the old set.
  // Values set in code stay over it.
  static void Reload();

  // Sets `name` in code to *value, or forgets its value in code when
  // `value` is null; the next reads see the result. False, and nothing
  // changed, unless SettableInCode(name).
  static bool SetInCode(const std::string& name, const std::string* value);
  // The value set in code for `name`, when there is a non-empty one.
  static bool InCode(const std::string& name, std::string* value);
  // The value the environment gave `name` at the last snapshot.
  static std::string FromEnvironment(const std::string& name);
  // A registry name that the library reads itself (the maker's modules
  // read theirs from their own configuration).
  static bool SettableInCode(const std::string& name);
};

}  // namespace runtime
}  // namespace comm_methodlib

#endif  // RUNTIME_SETTINGS_H_
