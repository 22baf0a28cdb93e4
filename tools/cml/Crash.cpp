#include <cstdio>
#include <string>
#include <vector>

#include "Args.h"
#include "Commands.h"
#include "EventUpload/EventUploadMgr.h"

namespace cml {

namespace {

comm_methodlib::CEventUploadMgr& Manager() {
  return Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance();
}

int Answer(bool yes) {
  std::puts(yes ? "yes" : "no");
  return 0;
}

}  // namespace

int RunDumpCheck(const std::vector<std::string>& words) {
  Args args({}, {});
  if (!args.Parse(words)) return UsageError("dump-check", args.error());
  if (args.positional().size() != 1) return UsageError("dump-check", "expects one directory");
  return Answer(Manager().isCreateCrashDump(args.positional()[0]));
}

int RunDumpPolicy(const std::vector<std::string>& words) {
  Args args({}, {});
  if (!args.Parse(words)) return UsageError("dump-policy", args.error());
  if (args.positional().size() != 2) {
    return UsageError("dump-policy", "expects a policy file and a model");
  }
  return Answer(Manager().isCrashDumpUpLoad(args.positional()[0], args.positional()[1]));
}

int RunEnabled(const std::vector<std::string>& words) {
  Args args({}, {"refresh"});
  if (!args.Parse(words)) return UsageError("enabled", args.error());
  if (!args.positional().empty()) {
    return UsageError("enabled", "unexpected argument '" + args.positional()[0] + "'");
  }
  return Answer(Manager().isEnablebUpLoad(args.Has("refresh")));
}

}  // namespace cml
