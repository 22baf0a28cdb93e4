#include <cstdio>
#include <string>
#include <vector>

#include "Args.h"
#include "CommonMethodLib/Version.h"
#include "Commands.h"
#include "Json.h"

namespace cml {

int RunVersion(const std::vector<std::string>& words) {
  Args args({}, {"json"});
  if (!args.Parse(words)) return UsageError("version", args.error());
  if (!args.positional().empty()) {
    return UsageError("version", "unexpected argument '" + args.positional()[0] + "'");
  }
  if (args.Has("json")) {
    cJSON* obj = cJSON_CreateObject();
    cJSON_AddStringToObject(obj, "version", CML_VERSION_STRING);
    cJSON_AddNumberToObject(obj, "major", CML_VERSION_MAJOR);
    cJSON_AddNumberToObject(obj, "minor", CML_VERSION_MINOR);
    cJSON_AddNumberToObject(obj, "patch", CML_VERSION_PATCH);
    PrintJsonAndDelete(obj);
  } else {
    // The GNU form, which help2man reads for the man page.
    std::printf("cml (CommonMethodLib) %s\n", CML_VERSION_STRING);
  }
  return 0;
}

}  // namespace cml
