#ifndef TOOLS_CML_COMMANDS_H_
#define TOOLS_CML_COMMANDS_H_

#include <functional>
#include <string>

namespace CLI {
class App;
}

namespace cml {

// One command: its CLI11 subcommand, and what runs once the words parsed.
// `run` returns the exit status (Output.h); it writes results to stdout and
// failures, one line each, to stderr.
struct Command {
  CLI::App* app = nullptr;
  std::function<int()> run;
};

// Each adds its subcommand to the tool's `cml` with its options and help.
Command AddPaths(CLI::App& cml);
Command AddPost(CLI::App& cml);
Command AddEnabled(CLI::App& cml);
Command AddDumpCheck(CLI::App& cml);
Command AddDumpPolicy(CLI::App& cml);
Command AddDemo(CLI::App& cml);
Command AddOutbox(CLI::App& cml);
Command AddConsent(CLI::App& cml);
Command AddLogs(CLI::App& cml);
Command AddVersion(CLI::App& cml);
// The demo's child process, not shown in the help.
Command AddDemoClient(CLI::App& cml);

// The version line, "cml (CommonMethodLib) X.Y.Z".
std::string VersionLine();

// An application directory as the library takes it: with a trailing '/'.
std::string WithSlash(const std::string& dir);

}  // namespace cml

#endif  // TOOLS_CML_COMMANDS_H_
