#ifndef TOOLS_CML_COMMANDS_H_
#define TOOLS_CML_COMMANDS_H_

#include <string>
#include <vector>

namespace cml {

// Each command takes the words after its name and returns the exit status.
// Errors are one line on stderr.
int RunPaths(const std::vector<std::string>& words);
int RunPost(const std::vector<std::string>& words);
int RunEnabled(const std::vector<std::string>& words);
int RunDumpCheck(const std::vector<std::string>& words);
int RunDumpPolicy(const std::vector<std::string>& words);
int RunDemo(const std::vector<std::string>& words);
// The demo's child process (not listed in the help).
int RunDemoClient(const std::vector<std::string>& words);

// Prints "cml: <message>" on stderr and returns 1 (2 for usage errors).
int Fail(const std::string& message);
int UsageError(const std::string& command, const std::string& message);

}  // namespace cml

#endif  // TOOLS_CML_COMMANDS_H_
