/*
 * Holds the command-line tool's help texts as constants and picks one by command name. HelpText
 * compares the name exactly and copies the matching text into a new string. A new command needs
 * its own text, a branch in HelpText and a line in kTool, since nothing ties the three together.
 * The texts are kept by hand, so a change to an option or an exit status has to be repeated here.
 */
#include "Help.h"

namespace cml {

namespace {

// Adjacent literals join into one string, so each line carries its own newline; dropping one would
// run two lines together. Command names are padded to 13 characters: "dump-policy" has 11 and gets
// two spaces, "post" has 4 and gets nine, so the descriptions line up.
const char kTool[] =
    "usage: cml <command> [options]\n"
    "       cml --version | --help\n"
    "\n"
    "Runs the CommonMethodLib services from the command line.\n"
    "\n"
    "commands:\n"
    "  paths        print every directory the user data service answers (--create makes them)\n"
    "  post         post one usage event and wait until it has gone out\n"
    "  enabled      ask the platform server whether usage upload is enabled\n"
    "  dump-check   tell whether a dump directory holds a crash dump\n"
    "  dump-policy  tell whether a policy file allows dump upload for a model\n"
    "  demo         the whole job in a sandbox: data tree, logging, uploads on both paths\n"
    "  outbox       what the usage outbox keeps (rows, bytes, oldest age, path); 'purge' empties it\n"
    "  version      print the library version (also --version)\n"
    "  help         this text, or 'cml help COMMAND' for one command\n"
    "\n"
    "Every command that reports something takes --json. Results go to stdout,\n"
    "failures and their reasons to stderr, one line each.\n"
    "\n"
    "exit status:\n"
    "  0  success; for enabled, dump-check and dump-policy: yes\n"
    "  1  failure (init failed, event not delivered); for the questions: no\n"
    "  2  usage error, or an input that does not exist (directory, file, setting)\n"
    "\n"
    "Settings come from the environment (KORVEX_* variables, see the README).\n";

const char kPaths[] =
    "usage: cml paths --app-dir DIR --component NAME [--version-type N] [--product-type N]\n"
    "                 [--create] [--json]\n"
    "\n"
    "Prints the data root and every directory and file the user data service\n"
    "answers for the application directory DIR and the component NAME, each\n"
    "marked when it does not exist yet. Nothing is created unless --create is\n"
    "given; then the service's init runs and makes them. When init fails (or\n"
    "would), one line says why. Version and product type default to -1: read\n"
    "from DIR/maintain/Setup.xml.benchmark (or Setup.xml.data). KORVEX_DATA_ROOT,\n"
    "when set, names the data root.\n"
    "\n"
    "  --app-dir DIR       the application directory (a trailing '/' is added if missing)\n"
    "  --component NAME    the calling component's name\n"
    "  --version-type N    0 or 1, or -1 to read it from the setup file\n"
    "  --product-type N    0 to 7, or -1 to read it from the setup file\n"
    "  --create            run init: create the data tree and the logging file\n"
    "  --json              print one JSON object instead of aligned text\n"
    "\n"
    "Exit status 0 on success, 1 when init fails or would fail.\n";

// The range 1 to 22 repeats what Keys.h states for ParseKey. The table behind it comes from the
// library, so a key added there calls for a change here too.
const char kPost[] =
    "usage: cml post --key KEY|NUMBER [--attr NAME=VALUE ...] [--timeout SECONDS] [--json]\n"
    "\n"
    "Posts one usage event with the settings from the environment and waits until\n"
    "it has gone out (default at most 30 seconds), then prints whether it was\n"
    "delivered. KEY is an enumerator (KEY_MAIN_VIEW or MAIN_VIEW), a module key\n"
    "(main_view) or a number from 1 to 22.\n"
    "\n"
    "  --key KEY          the event's key\n"
    "  --attr NAME=VALUE  one attribute of the event; repeat for more\n"
    "  --timeout SECONDS  how long to wait for the outcome\n"
    "  --json             print the outcome as one JSON object\n"
    "\n"
    "Exit status 0 when every body was delivered, 1 otherwise (the transport's\n"
    "reasons on stderr), 2 for a usage error.\n";

// Lines that continue an option's description are indented by 13 spaces, to stand under the text
// that follows "--verbose".
const char kEnabled[] =
    "usage: cml enabled [--verbose] [--json]\n"
    "\n"
    "Asks the platform server (KORVEX_PLATFORM_URL) whether usage upload is\n"
    "enabled and prints yes or no.\n"
    "\n"
    "  --verbose  show the library's log on stderr, including why the question\n"
    "             went unanswered (no answer, HTTP status, unreadable reply)\n"
    "  --json     print {\"enabled\": true|false}\n"
    "\n"
    "Exit status 0 for yes, 1 for no, 2 for a usage error or when\n"
    "KORVEX_PLATFORM_URL is not set.\n";

// The text maps yes to 0 and no to 1, the order a shell's if expects, where status 0 means true.
const char kDumpCheck[] =
    "usage: cml dump-check DIR [--json]\n"
    "\n"
    "Prints yes when DIR holds a file whose name ends in .dmp (any case), else no.\n"
    "--json prints {\"crashDump\": true|false}.\n"
    "\n"
    "Exit status 0 for yes, 1 for no, 2 for a usage error or when DIR is not a\n"
    "directory.\n";

const char kDumpPolicy[] =
    "usage: cml dump-policy FILE MODEL [--json]\n"
    "\n"
    "Prints yes when the policy file's [Model] Value contains MODEL, else no.\n"
    "--json prints {\"uploadAllowed\": true|false}.\n"
    "\n"
    "Exit status 0 for yes, 1 for no, 2 for a usage error or when FILE does not\n"
    "exist.\n";

// The order given for finding the file has to match Resolve in Outbox.cpp, which takes --path
// before it looks at the environment. The null for oldestAgeSeconds is what PrintReport writes
// when there are no rows.
const char kOutbox[] =
    "usage: cml outbox [purge] [--path FILE | --app-dir DIR --component NAME] [--json]\n"
    "\n"
    "Prints the number of usage events the outbox keeps, their bytes, the oldest\n"
    "one's age and the file's path; 'purge' deletes every kept event. The file is\n"
    "--path, else KORVEX_USAGE_SPOOL, else UsageSpool.db in the component\n"
    "directory of DIR and NAME (the user data service's init is run for them).\n"
    "A missing file holds nothing. Nothing is sent.\n"
    "\n"
    "  --json    one JSON object: path, exists, rows, bytes, oldestAgeSeconds (null when empty)\n";

// The direct and the cloud path correspond to the /usage and /cloud handlers of DemoServer, the
// token requests to its /token handler.
const char kDemo[] =
    "usage: cml demo [--app-dir DIR] [--keep] [--verbose] [--json]\n"
    "\n"
    "Builds a sandbox application directory (a fresh temporary folder, or DIR)\n"
    "with a setup file and a logging template, runs init, configures logging,\n"
    "starts a loopback usage collector and token service (unless KORVEX_USAGE_URL\n"
    "or KORVEX_CLOUD_UPLOAD_URL name real ones), posts events on the direct and\n"
    "the cloud path and prints a report: the data tree, every body received\n"
    "(once each), the token requests, the last records of the component's log\n"
    "and, per path, the events sent, the bodies expected and received and why\n"
    "any did not arrive.\n"
    "\n"
    "  --app-dir DIR  use DIR as the application directory\n"
    "  --keep         leave the temporary folder in place\n"
    "  --verbose      print the component's whole log instead of its last records\n"
    "  --json         print the per-path outcome as one JSON object\n"
    "\n"
    "Exit status 0 when every event arrived, 1 otherwise.\n";

// The text names no actual version, so a new release needs no change here.
const char kVersion[] =
    "usage: cml version [--json]\n"
    "\n"
    "Prints the library version, \"cml (CommonMethodLib) X.Y.Z\" (also cml --version).\n";

const char kHelp[] =
    "usage: cml help [COMMAND]\n"
    "\n"
    "Prints the tool's help, or the help of one command.\n";

}  // namespace

// Names match whole and with their case: "outbox" finds its text, "Outbox" and "--version" do not.
std::string HelpText(const std::string& command) {
  if (command == "paths") return kPaths;
  if (command == "post") return kPost;
  if (command == "enabled") return kEnabled;
  if (command == "dump-check") return kDumpCheck;
  if (command == "dump-policy") return kDumpPolicy;
  if (command == "demo") return kDemo;
  if (command == "outbox") return kOutbox;
  if (command == "version") return kVersion;
  if (command == "help") return kHelp;
  // No name is a request for the tool's own help, not an unknown command.
  if (command.empty()) return kTool;
  // No help text is empty, so a caller can recognise an unknown name by the empty result.
  return std::string();
}

}  // namespace cml
