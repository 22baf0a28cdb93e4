#ifndef TESTS_SUPPORT_CHILDPROCESS_H_
#define TESTS_SUPPORT_CHILDPROCESS_H_

#include <time.h>

#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace testing_support {

// CLOCK_MONOTONIC in nanoseconds: the clock a child prints its moments in,
// so that parent and child compare like with like.
inline long long MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// This process's environment with `overrides` set ("NAME=value" entries).
// Made before a fork: between fork and exec a child of a threaded process
// may call only async-signal-safe functions.
inline std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (overrides.count(entry.substr(0, entry.find('='))) == 0) environment.push_back(entry);
  }
  for (const auto& e : overrides) environment.push_back(e.first + "=" + e.second);
  return environment;
}

}  // namespace testing_support

#endif  // TESTS_SUPPORT_CHILDPROCESS_H_
