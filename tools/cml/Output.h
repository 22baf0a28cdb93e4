#ifndef TOOLS_CML_OUTPUT_H_
#define TOOLS_CML_OUTPUT_H_

#include <string>

#include <cjson/cJSON.h>

namespace cml {

// The tool's exit status, one rule for every command: 2 when the tool
// refuses before asking the library (the words do not fit, an input named
// on the command line does not exist, a setting the command needs is not
// set); 1 when the library was asked and said no or failed; 3 when a
// server could not give its answer.
enum ExitStatus {
  kExitOk = 0,        // success; for the questions: yes
  kExitFailed = 1,    // failure; for the questions: no
  kExitUsage = 2,     // cannot run as given
  kExitNoAnswer = 3,  // enabled: the server could not be asked; post: kept for later
};

// cJSON's formatted text with two spaces per level and one after each
// colon in place of its tabs (cJSON escapes tabs inside strings, so every
// raw tab is layout).
std::string JsonText(const cJSON* item);

// The same for a JSON text; empty when `text` does not parse.
std::string PrettyJsonText(const std::string& text);

// Prints `object` to stdout with a final newline and deletes it.
void PrintJson(cJSON* object);

// A command that did not succeed: "cml <command>: <reason>" as one line on
// stderr and, with `json`, `object` (a fresh one when null) with an "error"
// member holding `reason` on stdout. Deletes `object`; returns `status`.
int Fail(const std::string& command, bool json, int status, const std::string& reason, cJSON* object = nullptr);

}  // namespace cml

#endif  // TOOLS_CML_OUTPUT_H_
