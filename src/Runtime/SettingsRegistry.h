#ifndef RUNTIME_SETTINGSREGISTRY_H_
#define RUNTIME_SETTINGSREGISTRY_H_

#include <string>
#include <vector>

namespace comm_methodlib {
namespace runtime {

// One KORVEX_* setting: its name, what it means and the value in force when
// it is unset. A name ending in "_<N>" stands for a family (N a number).
struct SettingInfo {
  const char* name;
  const char* meaning;
  const char* defaultValue;  // "" when unset means "none"
};

// Every setting the library and its stand-in libraries read, in one place,
// so that the README, the tool and the code cannot disagree. Immutable;
// safe from any thread.
class SettingsRegistry {
 public:
  static const std::vector<SettingInfo>& All();
  // The entry for `name` (a family's entry for a member), or null.
  static const SettingInfo* Find(const std::string& name);
  // The default of a numeric setting, where code needs it as a number;
  // 0 for an unknown name or a default that is not a number.
  static long long DefaultNumber(const std::string& name);
  // A setting that only the maker's modules read (the base library's region
  // and logger, the communication layer's server): the library cannot give
  // it a value of its own.
  static bool ReadByMakerModule(const std::string& name);
};

}  // namespace runtime
}  // namespace comm_methodlib

#endif  // RUNTIME_SETTINGSREGISTRY_H_
