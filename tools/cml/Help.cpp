#include "Help.h"

namespace cml {

namespace {

const char kTool[] =
    "usage: cml <command> [options]\n"
    "\n"
    "commands:\n"
    "  paths        print every directory the user data service answers (--create makes them)\n"
    "  post         post one usage event and wait until it has gone out\n"
    "  enabled      ask the platform server whether usage upload is enabled\n"
    "  dump-check   tell whether a dump directory holds a crash dump\n"
    "  dump-policy  tell whether a policy file allows dump upload for a model\n"
    "  demo         the whole job in a sandbox: data tree, logging, uploads on both paths\n"
    "\n"
    "'cml <command> --help' describes a command. Settings come from the environment\n"
    "(KORVEX_* variables, see the README).\n";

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

const char kPost[] =
    "usage: cml post --key KEY|NUMBER [--attr NAME=VALUE ...] [--timeout SECONDS]\n"
    "\n"
    "Posts one usage event with the settings from the environment and waits until\n"
    "it has gone out (default at most 30 seconds), then prints whether it was\n"
    "delivered. KEY is an enumerator (KEY_MAIN_VIEW or MAIN_VIEW), a module key\n"
    "(main_view) or a number.\n"
    "\n"
    "Exit status 0 when every body was delivered, 1 otherwise.\n";

const char kEnabled[] =
    "usage: cml enabled [--refresh]\n"
    "\n"
    "Asks the platform server (KORVEX_PLATFORM_URL) whether usage upload is\n"
    "enabled and prints yes or no. --refresh is handed to the communication layer\n"
    "as its flag.\n";

const char kDumpCheck[] =
    "usage: cml dump-check DIR\n"
    "\n"
    "Prints yes when DIR holds a file whose name ends in .dmp (any case), else no.\n";

const char kDumpPolicy[] =
    "usage: cml dump-policy FILE MODEL\n"
    "\n"
    "Prints yes when the policy file's [Model] Value contains MODEL, else no.\n";

const char kDemo[] =
    "usage: cml demo [--app-dir DIR] [--keep]\n"
    "\n"
    "Builds a sandbox application directory (a fresh temporary folder, or DIR)\n"
    "with a setup file and a logging template, runs init, configures logging,\n"
    "starts a loopback usage collector and token service (unless KORVEX_USAGE_URL\n"
    "or KORVEX_CLOUD_UPLOAD_URL name real ones), posts events on the direct and\n"
    "the cloud path and prints a report: the directory tree, every body received,\n"
    "the token requests and the log lines written. --keep leaves the temporary\n"
    "folder in place.\n"
    "\n"
    "Exit status 0 when every event arrived.\n";

}  // namespace

std::string HelpText(const std::string& command) {
  if (command == "paths") return kPaths;
  if (command == "post") return kPost;
  if (command == "enabled") return kEnabled;
  if (command == "dump-check") return kDumpCheck;
  if (command == "dump-policy") return kDumpPolicy;
  if (command == "demo") return kDemo;
  return kTool;
}

}  // namespace cml
