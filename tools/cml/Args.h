#ifndef TOOLS_CML_ARGS_H_
#define TOOLS_CML_ARGS_H_

#include <map>
#include <string>
#include <vector>

namespace cml {

// A small command-line reader: "--name value", "--name=value", "--flag" and
// positional words. Flags not declared are refused.
class Args {
 public:
  // `valued` flags take a value; `switches` take none; `repeated` valued
  // flags may appear more than once.
  Args(std::vector<std::string> valued, std::vector<std::string> switches,
       std::vector<std::string> repeated = {});

  // False with error() set when the words do not fit the declaration.
  bool Parse(const std::vector<std::string>& words);

  bool Has(const std::string& name) const;
  std::string Get(const std::string& name, const std::string& fallback = std::string()) const;
  const std::vector<std::string>& All(const std::string& name) const;
  const std::vector<std::string>& positional() const { return positional_; }
  const std::string& error() const { return error_; }

 private:
  bool IsValued(const std::string& name) const;
  bool IsSwitch(const std::string& name) const;

  std::vector<std::string> valued_;
  std::vector<std::string> switches_;
  std::vector<std::string> repeated_;
  std::map<std::string, std::vector<std::string>> values_;
  std::vector<std::string> positional_;
  std::string error_;
};

// Parses a whole decimal int; false on anything else.
bool ParseInt(const std::string& text, int* out);

}  // namespace cml

#endif  // TOOLS_CML_ARGS_H_
