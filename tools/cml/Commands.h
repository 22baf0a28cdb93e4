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
int RunOutbox(const std::vector<std::string>& words);
// The demo's child process (not listed in the help).
int RunDemoClient(const std::vector<std::string>& words);

// One line on stderr each. Fail: "cml: <message>", status 1. UsageError:
// the words do not fit the command, status 2, with a pointer to its help.
// InputError: an input named on the command line does not exist, status 2.
int Fail(const std::string& message);
int UsageError(const std::string& command, const std::string& message);
int InputError(const std::string& command, const std::string& message);

// The tool's version line, "cml (CommonMethodLib) X.Y.Z".
int RunVersion(const std::vector<std::string>& words);

}  // namespace cml

#endif  // TOOLS_CML_COMMANDS_H_
