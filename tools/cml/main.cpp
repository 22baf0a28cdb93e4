// cml: the command-line face of CommonMethodLib for support and client
// engineers. `cml --help` lists the commands.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "Commands.h"
#include "Help.h"

namespace {

struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>&);
};

const Command kCommands[] = {
    {"paths", cml::RunPaths},         {"post", cml::RunPost},
    {"enabled", cml::RunEnabled},     {"dump-check", cml::RunDumpCheck},
    {"dump-policy", cml::RunDumpPolicy}, {"demo", cml::RunDemo},
    {"outbox", cml::RunOutbox},
    {"version", cml::RunVersion},     {"demo-client", cml::RunDemoClient},
};

bool WantsHelp(const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    if (w == "--help" || w == "-h") return true;
  }
  return false;
}

// `cml help [COMMAND]`: an unknown command is a usage error, not the
// general help with success.
int RunHelp(const std::vector<std::string>& words) {
  if (words.size() > 1) return cml::UsageError("help", "expects at most one command");
  std::string topic = words.empty() ? std::string() : words[0];
  if (topic == "--help" || topic == "-h") topic = "help";
  const std::string text = cml::HelpText(topic);
  if (text.empty()) return cml::UsageError("help", "unknown command '" + topic + "'");
  std::fputs(text.c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty()) {
    std::fputs(cml::HelpText("").c_str(), stderr);
    return 2;
  }
  const std::string name = words[0];
  words.erase(words.begin());
  if (name == "--help" || name == "-h" || name == "help") return RunHelp(words);
  if (name == "--version") return cml::RunVersion(words);
  for (const Command& c : kCommands) {
    if (name != c.name) continue;
    if (WantsHelp(words)) {
      std::fputs(cml::HelpText(name).c_str(), stdout);
      return 0;
    }
    try {
      return c.run(words);
    } catch (const std::exception& e) {
      return cml::Fail(e.what());
    } catch (...) {
      return cml::Fail("unexpected failure");
    }
  }
  std::fprintf(stderr, "cml: unknown command '%s' (see 'cml --help')\n", name.c_str());
  return 2;
}

namespace cml {

int Fail(const std::string& message) {
  std::fprintf(stderr, "cml: %s\n", message.c_str());
  return 1;
}

int UsageError(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "cml %s: %s (see 'cml %s --help')\n", command.c_str(), message.c_str(),
               command.c_str());
  return 2;
}

int InputError(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "cml %s: %s\n", command.c_str(), message.c_str());
  return 2;
}

}  // namespace cml
