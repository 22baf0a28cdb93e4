// The yes/no questions: exit 0 for yes, 1 for no, 2 when an input named on
// the command line does not exist (the library answers "no" for those,
// which would hide a mistyped path), and for enabled 3 when the platform
// server could not be asked.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "EventUpload/EventUploadMgr.h"
#include "Output.h"
#include "UploadWatch.h"
#include "Verbose.h"

namespace cml {

namespace {

namespace fs = std::filesystem;

comm_methodlib::CEventUploadMgr& Manager() { return Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance(); }

// Prints the answer ("yes"/"no", or a JSON object with `field`) and returns
// the exit status.
int Answer(bool yes, bool json, const char* field) {
  if (json) {
    cJSON* obj = cJSON_CreateObject();
    cJSON_AddBoolToObject(obj, field, yes);
    PrintJson(obj);
  } else {
    std::puts(yes ? "yes" : "no");
  }
  return yes ? kExitOk : kExitFailed;
}

// The failure object of a question: its field is null, as there is no answer.
cJSON* NoAnswer(const char* field) {
  cJSON* obj = cJSON_CreateObject();
  cJSON_AddNullToObject(obj, field);
  return obj;
}

}  // namespace

Command AddDumpCheck(CLI::App& cml) {
  struct Options {
    std::string dir;
    bool json = false;
  };
  auto o = std::make_shared<Options>();
  CLI::App* app =
      cml.add_subcommand("dump-check", "Print yes when DIR holds a file whose name ends in .dmp (any case), else no.");
  app->add_option("DIR", o->dir, "the dump directory")->type_name("")->required();
  app->add_flag("--json", o->json, "print {\"crashDump\": true|false}");
  app->footer("Exit status 0 for yes, 1 for no, 2 when DIR is not a directory.");
  return {app, [o] {
            std::error_code ec;
            if (!fs::is_directory(o->dir, ec)) {
              return Fail("dump-check", o->json, kExitUsage, "no such directory '" + o->dir + "'",
                          NoAnswer("crashDump"));
            }
            return Answer(Manager().isCreateCrashDump(o->dir), o->json, "crashDump");
          }};
}

Command AddDumpPolicy(CLI::App& cml) {
  struct Options {
    std::string file;
    std::string model;
    bool json = false;
  };
  auto o = std::make_shared<Options>();
  CLI::App* app =
      cml.add_subcommand("dump-policy", "Print yes when the policy FILE's [Model] Value contains MODEL, else no.");
  app->add_option("FILE", o->file, "the INI policy file")->type_name("")->required();
  app->add_option("MODEL", o->model, "the device model")->type_name("")->required();
  app->add_flag("--json", o->json, "print {\"uploadAllowed\": true|false}");
  app->footer("Exit status 0 for yes, 1 for no, 2 when FILE does not exist.");
  return {app, [o] {
            std::error_code ec;
            if (!fs::is_regular_file(o->file, ec)) {
              return Fail("dump-policy", o->json, kExitUsage, "no such policy file '" + o->file + "'",
                          NoAnswer("uploadAllowed"));
            }
            return Answer(Manager().isCrashDumpUpLoad(o->file, o->model), o->json, "uploadAllowed");
          }};
}

Command AddEnabled(CLI::App& cml) {
  struct Options {
    bool verbose = false;
    bool json = false;
  };
  auto o = std::make_shared<Options>();
  CLI::App* app =
      cml.add_subcommand("enabled", "Ask the platform server (KORVEX_PLATFORM_URL) whether usage upload is enabled.");
  app->add_flag("--verbose", o->verbose, "show the library's log on stderr");
  app->add_flag("--json", o->json, "print {\"enabled\": true|false} (null when unanswered)");
  app->footer(
      "Prints yes or no. When the server cannot be asked (no connection, an HTTP\n"
      "error, an answer that is not JSON) one line on stderr says why.\n"
      "Exit status 0 for yes, 1 for no, 2 when KORVEX_PLATFORM_URL is not set,\n"
      "3 when the server could not be asked.");
  return {app, [o] {
            const char* url = std::getenv("KORVEX_PLATFORM_URL");
            if (url == nullptr || *url == '\0') {
              return Fail("enabled", o->json, kExitUsage,
                          "KORVEX_PLATFORM_URL is not set, so there is no server to ask", NoAnswer("enabled"));
            }
            if (o->verbose) SendLogToStderr();
            // The library's answer is a plain bool; why it is "no" comes
            // through the log, which the flag asks the communication layer
            // to write: an error record means the question went unanswered.
            UploadWatch watch;
            const bool yes = Manager().isEnablebUpLoad(true);
            const std::vector<std::string> errors = watch.errors();
            if (yes || errors.empty()) return Answer(yes, o->json, "enabled");
            return Fail("enabled", o->json, kExitNoAnswer, "the platform server could not be asked: " + errors.front(),
                        NoAnswer("enabled"));
          }};
}

}  // namespace cml
