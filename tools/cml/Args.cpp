/*
 * Sorts command-line words into named values and positional words, following the option names
 * given to the constructor. Parse fills the containers that Has, Get and All read, and stops at
 * the first word that does not fit, keeping what it stored before. ParseInt stands apart and turns
 * a value's text into a number.
 */
#include "Args.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace cml {

namespace {
bool Contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}
}  // namespace

Args::Args(std::vector<std::string> valued, std::vector<std::string> switches,
           std::vector<std::string> repeated)
    : valued_(std::move(valued)), switches_(std::move(switches)), repeated_(std::move(repeated)) {}

bool Args::IsValued(const std::string& name) const {
  return Contains(valued_, name) || Contains(repeated_, name);
}

bool Args::IsSwitch(const std::string& name) const { return Contains(switches_, name); }

bool Args::Parse(const std::vector<std::string>& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // A lone "-" and an empty word are positional; "-x", "-5" and a bare "--" are refused.
    if (w.size() < 3 || w.compare(0, 2, "--") != 0) {
      if (!w.empty() && w[0] == '-' && w != "-") {
        error_ = "unknown option '" + w + "'";
        return false;
      }
      positional_.push_back(w);
      continue;
    }
    std::string name = w.substr(2);
    std::string value;
    bool inlineValue = false;
    // Only the first '=' splits, so "--a=b=c" gives a the value "b=c", and "--a=" gives an empty
    // value.
    const std::string::size_type eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    if (IsSwitch(name)) {
      if (inlineValue) {
        error_ = "option '--" + name + "' takes no value";
        return false;
      }
      values_[name].push_back("1");
      continue;
    }
    if (!IsValued(name)) {
      error_ = "unknown option '--" + name + "'";
      return false;
    }
    if (!inlineValue) {
      if (i + 1 >= words.size()) {
        error_ = "option '--" + name + "' needs a value";
        return false;
      }
      // The next word is taken whatever it looks like: "--out --json" stores "--json" as the value
      // of out.
      value = words[++i];
    }
    if (values_.count(name) != 0 && !Contains(repeated_, name)) {
      error_ = "option '--" + name + "' given twice";
      return false;
    }
    values_[name].push_back(value);
  }
  return true;
}

bool Args::Has(const std::string& name) const { return values_.count(name) != 0; }

std::string Args::Get(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  // For a repeated option the last value wins. back() is valid because an entry is created only
  // together with its first value.
  return it == values_.end() ? fallback : it->second.back();
}

const std::vector<std::string>& Args::All(const std::string& name) const {
  // Static, so the returned reference stays valid when the name was not given.
  static const std::vector<std::string> kNone;
  auto it = values_.find(name);
  return it == values_.end() ? kNone : it->second;
}

bool ParseInt(const std::string& text, int* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // Where long has 64 bits, 2147483648 converts without an error and only the INT_MAX check
  // refuses it. "12x" fails because end stops at 'x'. On failure *out keeps its value.
  if (errno != 0 || end == text.c_str() || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace cml
