// Environment variables through the C runtime, whose _putenv_s also sets the
// process's own (wide) environment that child processes inherit.
#include <stdlib.h>

#include "Platform.h"

namespace cml {
namespace platform {

const char kPathSeparators[] = "/\\";

bool SetEnv(const std::string& name, const std::string& value) { return _putenv_s(name.c_str(), value.c_str()) == 0; }

void UnsetEnv(const std::string& name) { _putenv_s(name.c_str(), ""); }

std::vector<std::string> EnvironmentNames() {
  std::vector<std::string> names;
  for (char** e = _environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry(*e);
    // Names of per-drive directories start with '=' ("=C:=C:\\dir").
    names.push_back(entry.substr(0, entry.find('=', 1)));
  }
  return names;
}

std::string CanonicalEnvName(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace platform
}  // namespace cml
