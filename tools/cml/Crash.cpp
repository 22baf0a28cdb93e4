// The yes/no questions: exit 0 for yes, 1 for no, 2 for a usage error or an
// input that does not exist (the library answers "no" for those, which would
// hide a mistyped path).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Args.h"
#include "Commands.h"
#include "EventUpload/EventUploadMgr.h"
#include "Json.h"
#include "Verbose.h"

namespace cml {

namespace {

namespace fs = std::filesystem;

comm_methodlib::CEventUploadMgr& Manager() {
  return Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance();
}

// Prints the answer ("yes"/"no", or a JSON object with `field`) and returns
// the exit status.
int Answer(bool yes, const Args& args, const char* field) {
  if (args.Has("json")) {
    cJSON* obj = cJSON_CreateObject();
    cJSON_AddBoolToObject(obj, field, yes);
    PrintJsonAndDelete(obj);
  } else {
    std::puts(yes ? "yes" : "no");
  }
  return yes ? 0 : 1;
}

}  // namespace

int RunDumpCheck(const std::vector<std::string>& words) {
  Args args({}, {"json"});
  if (!args.Parse(words)) return UsageError("dump-check", args.error());
  if (args.positional().size() != 1) return UsageError("dump-check", "expects one directory");
  const std::string& dir = args.positional()[0];
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return InputError("dump-check", "no such directory '" + dir + "'");
  return Answer(Manager().isCreateCrashDump(dir), args, "crashDump");
}

int RunDumpPolicy(const std::vector<std::string>& words) {
  Args args({}, {"json"});
  if (!args.Parse(words)) return UsageError("dump-policy", args.error());
  if (args.positional().size() != 2) {
    return UsageError("dump-policy", "expects a policy file and a model");
  }
  const std::string& file = args.positional()[0];
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    return InputError("dump-policy", "no such policy file '" + file + "'");
  }
  return Answer(Manager().isCrashDumpUpLoad(file, args.positional()[1]), args, "uploadAllowed");
}

int RunEnabled(const std::vector<std::string>& words) {
  Args args({}, {"verbose", "json"});
  if (!args.Parse(words)) return UsageError("enabled", args.error());
  if (!args.positional().empty()) {
    return UsageError("enabled", "unexpected argument '" + args.positional()[0] + "'");
  }
  const char* url = std::getenv("KORVEX_PLATFORM_URL");
  if (url == nullptr || *url == '\0') {
    return InputError("enabled", "KORVEX_PLATFORM_URL is not set, so there is no server to ask");
  }
  const bool verbose = args.Has("verbose");
  if (verbose) SendLogToStderr();
  // The library's flag asks the communication layer to log why a question
  // went unanswered; only worth it when the log is shown.
  return Answer(Manager().isEnablebUpLoad(verbose), args, "enabled");
}

}  // namespace cml
