/*
 * Builds the version subcommand and the one-line version text it shares with the tool's version
 * flag, along with a small path helper. AddVersion only registers the command; the returned
 * callback prints after parsing has filled in the flag.
 */
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "CommonMethodLib/Version.h"
#include "Output.h"

namespace cml {

std::string VersionLine() { return std::string("cml (CommonMethodLib) ") + CML_VERSION_STRING; }

// Either separator counts as a trailing slash, so "a/" and "a\" stay as they are, while "a"
// becomes "a/" and an empty string becomes "/".
std::string WithSlash(const std::string& dir) {
  if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) return dir;
  return dir + '/';
}

Command AddVersion(CLI::App& cml) {
  // Shared because the parser writes the flag after this function has returned; the callback's
  // copy keeps it alive.
  auto json = std::make_shared<bool>(false);
  CLI::App* app = cml.add_subcommand("version", "Print the library version (also cml --version).");
  app->add_flag("--json", *json, "print {\"version\", \"major\", \"minor\", \"patch\"}");
  app->footer("Exit status 0.");
  return {app, [json] {
            if (*json) {
              cJSON* obj = cJSON_CreateObject();
              cJSON_AddStringToObject(obj, "version", CML_VERSION_STRING);
              cJSON_AddNumberToObject(obj, "major", CML_VERSION_MAJOR);
              cJSON_AddNumberToObject(obj, "minor", CML_VERSION_MINOR);
              cJSON_AddNumberToObject(obj, "patch", CML_VERSION_PATCH);
              PrintJson(obj);
            } else {
              // The GNU form, which help2man reads for the man page.
              std::printf("%s\n", VersionLine().c_str());
            }
            return static_cast<int>(kExitOk);
          }};
}

}  // namespace cml
