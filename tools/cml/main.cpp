// cml: the command-line face of CommonMethodLib for support and client
// engineers. `cml --help` lists the commands.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Output.h"

namespace {

const char kExitStatusText[] =
    "Exit status, the same rule for every command:\n"
    "  0  success; for enabled, dump-check and dump-policy: yes\n"
    "  1  the library was asked and failed or said no: init fails, a server\n"
    "     refused an event, the choice or the outbox cannot be written or read,\n"
    "     a demo event is missing, the output cannot be written; for the\n"
    "     questions: no\n"
    "  2  the command cannot run as given: the words do not fit it, an input\n"
    "     named on the command line does not exist, or a setting it needs is\n"
    "     not set (KORVEX_PLATFORM_URL for enabled, the upload URL for post)\n"
    "  3  no answer from a server: enabled could not ask the platform server;\n"
    "     post got no answer for its event (kept in the outbox to be sent\n"
    "     later, lost without one, or none within --timeout)\n"
    "\n"
    "Results go to stdout, failures and their reasons to stderr, one line each.\n"
    "With --json every command prints one JSON object on stdout, failures too\n"
    "(then with an \"error\" member). Settings come from the KORVEX_* variables\n"
    "of the environment (see ENVIRONMENT in cml(1)).\n";

// Whether --json stands among the options, for a usage error's report.
bool AsksForJson(int argc, char** argv) {
  // Scans the raw words because a failed parse may not have set the command's own flag. A "--"
  // ends the options, so in "cml post -- --json" the last word does not count.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") return false;
    if (word == "--json") return true;
  }
  return false;
}

// The deepest command that the words reached, for messages: "" for the
// tool itself; `reached` is set to it.
std::string ReachedCommand(const CLI::App& cml, const CLI::App** reached) {
  std::string name;
  const CLI::App* app = &cml;
  for (;;) {
    *reached = app;
    const std::vector<CLI::App*> subs = app->get_subcommands();
    if (subs.empty()) return name;
    app = subs.front();
    name += (name.empty() ? "" : " ") + app->get_name();
  }
}

// The first word the command did not take that looks like an option: named
// before a missing required option, which CLI11 reports first.
std::string UnknownOption(const CLI::App& app) {
  for (const std::string& word : app.remaining()) {
    if (word.size() > 1 && word[0] == '-') return word;
  }
  return std::string();
}

// Standard output's state once everything is written: a full disk or a
// closed pipe makes the run fail, with a message, rather than exit 0.
int CheckOutput(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  const int error = errno;
  std::fprintf(stderr, "cml: cannot write the output: %s\n", std::strerror(error != 0 ? error : EIO));
  return cml::kExitFailed;
}

// `cml help [COMMAND]`.
int RunHelp(const CLI::App& cml, const CLI::App& help, const std::vector<cml::Command>& commands, int argc,
            char** argv) {
  if (argc > 1) return cml::Fail("help", false, cml::kExitUsage, "expects at most one command");
  const std::string topic = argc == 1 ? argv[0] : "";
  if (topic.empty()) {
    std::fputs(cml.help().c_str(), stdout);
    return cml::kExitOk;
  }
  if (topic == "-h" || topic == "--help" || topic == "help") {
    std::fputs(help.help("cml").c_str(), stdout);
    return cml::kExitOk;
  }
  for (const cml::Command& c : commands) {
    if (c.app->get_name() != topic || c.app->get_group().empty()) continue;
    std::fputs(c.app->help("cml").c_str(), stdout);
    return cml::kExitOk;
  }
  return cml::Fail("help", false, cml::kExitUsage, "unknown command '" + topic + "'");
}

}  // namespace

int Main(int argc, char** argv) {
  CLI::App cml(
      "Runs the CommonMethodLib services from the command line: the user data\n"
      "paths, usage events, the upload switch, crash dump questions and the\n"
      "usage outbox.",
      "cml");
  cml.set_version_flag("-V,--version", cml::VersionLine());
  cml.get_formatter()->label("SUBCOMMAND", "COMMAND");

  std::vector<cml::Command> commands = {
      cml::AddPaths(cml),      cml::AddPost(cml),    cml::AddEnabled(cml),    cml::AddDumpCheck(cml),
      cml::AddDumpPolicy(cml), cml::AddDemo(cml),    cml::AddOutbox(cml),     cml::AddConsent(cml),
      cml::AddLogs(cml),       cml::AddVersion(cml), cml::AddDemoClient(cml),
  };
  CLI::App* help = cml.add_subcommand("help", "Print this help, or the help of one command.");
  std::string topic;
  help->add_option("COMMAND", topic, "the command to describe")->type_name("");
  for (const cml::Command& c : commands) {
    if (!c.app->get_group().empty()) c.app->group("Commands");
  }
  help->group("Commands");
  // After the commands: a subcommand takes its parent's footer when made.
  cml.footer(kExitStatusText);

  if (argc == 1) {
    std::fputs(cml.help().c_str(), stderr);
    return cml::kExitUsage;
  }
  // Read before CLI11 would take "help post" for two commands.
  if (std::string(argv[1]) == "help") return RunHelp(cml, *help, commands, argc - 2, argv + 2);
  try {
    cml.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(cml.help().c_str(), stdout);  // the chosen command's, if any
    return cml::kExitOk;
  } catch (const CLI::CallForVersion&) {
    std::printf("%s\n", cml::VersionLine().c_str());
    return cml::kExitOk;
  } catch (const CLI::ParseError& e) {
    const CLI::App* reached = &cml;
    const std::string command = ReachedCommand(cml, &reached);
    std::string reason = e.what();
    const std::vector<std::string> extra = cml.remaining();
    const std::string unknown = UnknownOption(*reached);
    if (command.empty() && !extra.empty() && extra.front()[0] != '-') {
      reason = "unknown command '" + extra.front() + "'";
    } else if (!unknown.empty()) {
      reason = "The following argument was not expected: " + unknown;
    }
    const std::string see = command.empty() ? "cml --help" : "cml " + command + " --help";
    return cml::Fail(command, AsksForJson(argc, argv), cml::kExitUsage, reason + " (see '" + see + "')");
  }
  for (const cml::Command& c : commands) {
    if (!c.app->parsed()) continue;
    try {
      return c.run();
    } catch (const std::exception& e) {
      return cml::Fail(c.app->get_name(), false, cml::kExitFailed, e.what());
    }
  }
  return cml::Fail("", AsksForJson(argc, argv), cml::kExitUsage, "a command is required (see 'cml --help')");
}

int main(int argc, char** argv) { return CheckOutput(Main(argc, argv)); }
