// Environment variables through the C library.
#include <cstdlib>

#include "Platform.h"

extern char** environ;

namespace cml {
namespace platform {

const char kPathSeparators[] = "/";

// The final 1 overwrites an existing value; an empty name or one containing '=' makes setenv fail,
// giving false.
bool SetEnv(const std::string& name, const std::string& value) { return ::setenv(name.c_str(), value.c_str(), 1) == 0; }

void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

std::vector<std::string> EnvironmentNames() {
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // "HOME=/root" yields "HOME"; an entry without '=' is taken whole.
    names.push_back(entry.substr(0, entry.find('=')));
  }
  return names;
}

// Names are case-sensitive here, so none needs folding.
std::string CanonicalEnvName(const std::string& name) { return name; }

}  // namespace platform
}  // namespace cml
