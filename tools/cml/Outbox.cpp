// cml outbox: what the usage outbox holds, or empty it, through the
// library's own store. Nothing here starts the upload service, which would
// send the rows it is asked to count, and reading creates nothing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <cjson/cJSON.h>
#include <CLI/CLI.hpp>

#include "Commands.h"
#include "EventUpload/Outbox/OutboxStore.h"
#include "Output.h"
#include "Platform.h"
#include "UploadWatch.h"
#include "UserDataPath/UserDataPath.h"

namespace cml {
namespace {

using comm_methodlib::COutboxStore;

// Filled by the command-line parser and read by Run. An empty string counts as an option not
// given; an empty action asks for the report.
struct Options {
  std::string action;
  std::string path;
  std::string appDir;
  std::string component;
  bool json = false;
};

bool IsDir(const std::string& path) { return platform::IsDirectory(path); }

bool Exists(const std::string& path) { return platform::Exists(path); }

std::string DirOf(const std::string& file) {
  const std::string::size_type slash = file.find_last_of(platform::kPathSeparators);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

// The file the library would use, found as `cml paths` finds the component
// directory: without init, so nothing is created. False with the exit
// status and reason set.
bool Resolve(const Options& o, std::string* path, int* status, std::string* error) {
  // Checked here rather than by CLI11, whose help would print the rules
  // beside each option.
  if (!o.path.empty() && (!o.appDir.empty() || !o.component.empty())) {
    *status = kExitUsage;
    *error = std::string("--path excludes ") + (o.appDir.empty() ? "--component" : "--app-dir");
    return false;
  }
  if (o.appDir.empty() != o.component.empty()) {
    *status = kExitUsage;
    *error = o.appDir.empty() ? "--component needs --app-dir" : "--app-dir needs --component";
    return false;
  }
  if (!o.path.empty()) {
    *path = o.path;
    // A missing file holds nothing, a missing directory is a mistyped name.
    if (!IsDir(DirOf(*path))) {
      *status = kExitUsage;
      *error = "no such directory '" + DirOf(*path) + "'";
      return false;
    }
  } else {
    const char* env = std::getenv("KORVEX_USAGE_SPOOL");
    const std::string setting = env != nullptr ? env : "";
    std::string componentDir;
    if (!o.appDir.empty()) {
      if (!IsDir(o.appDir)) {
        *status = kExitUsage;
        *error = "no such application directory '" + o.appDir + "'";
        return false;
      }
      const comm_methodlib::CUserDataPath::Layout l =
          Base::CSingleton<comm_methodlib::CUserDataPath>::Instance().layout(WithSlash(o.appDir), o.component, -1, -1);
      if (!l.failure.empty() && setting.empty()) {
        *status = kExitFailed;
        *error = "no outbox for this component: init would fail: " + l.failure;
        return false;
      }
      componentDir = l.componentPath;
    }
    if (setting == "off") {
      *status = kExitUsage;
      *error = "KORVEX_USAGE_SPOOL is off: there is no outbox";
      return false;
    }
    *path = comm_methodlib::OutboxFilePath(setting, componentDir);
    if (path->empty()) {
      *status = kExitUsage;
      *error = "give --path FILE, KORVEX_USAGE_SPOOL, or --app-dir DIR with --component NAME";
      return false;
    }
  }
  return true;
}

void PrintReport(const std::string& path, bool exists, const comm_methodlib::OutboxStats& s, bool json) {
  const long long age = s.rows > 0 ? std::max<long long>(0, (COutboxStore::NowMs() - s.oldestQueuedAtMs) / 1000) : -1;
  if (json) {
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "path", path.c_str());
    cJSON_AddBoolToObject(o, "exists", exists);
    cJSON_AddNumberToObject(o, "rows", static_cast<double>(s.rows));
    cJSON_AddNumberToObject(o, "bytes", static_cast<double>(s.bytes));
    if (age >= 0) {
      cJSON_AddNumberToObject(o, "oldestAgeSeconds", static_cast<double>(age));
    } else {
      cJSON_AddNullToObject(o, "oldestAgeSeconds");
    }
    PrintJson(o);
    return;
  }
  std::printf("path    %s%s\n", path.c_str(), exists ? "" : " (absent)");
  std::printf("rows    %lld\n", static_cast<long long>(s.rows));
  std::printf("bytes   %lld\n", static_cast<long long>(s.bytes));
  if (age >= 0) {
    std::printf("oldest  %lld s\n", age);
  } else {
    std::printf("oldest  -\n");
  }
}

int Run(const Options& o) {
  std::string path, error;
  int status = kExitUsage;
  if (!Resolve(o, &path, &status, &error)) return Fail("outbox", o.json, status, error);
  const bool exists = Exists(path);
  comm_methodlib::OutboxPeek peek;
  // A file that is not an outbox is reported, never emptied or moved aside.
  if (exists && !COutboxStore::Peek(path, &peek, &error)) {
    return Fail("outbox", o.json, kExitFailed, error);
  }
  if (o.action.empty()) {
    PrintReport(path, exists, peek.stats, o.json);
    return kExitOk;
  }
  int64_t removed = 0;
  if (exists) {
    UploadWatch log;  // the store says why in its log
    COutboxStore store(path, comm_methodlib::OutboxLimits());
    if (!store.Open(false) || !store.Purge(&removed)) {
      const std::string why = log.errors().empty() ? "" : ": " + log.errors().back();
      return Fail("outbox", o.json, kExitFailed, path + " cannot be emptied" + why);
    }
  }
  if (o.json) {
    cJSON* obj = cJSON_CreateObject();
    cJSON_AddStringToObject(obj, "path", path.c_str());
    cJSON_AddNumberToObject(obj, "removed", static_cast<double>(removed));
    PrintJson(obj);
  } else {
    std::printf("%lld %s removed from %s\n", static_cast<long long>(removed), removed == 1 ? "event" : "events",
                path.c_str());
  }
  return kExitOk;
}

}  // namespace

Command AddOutbox(CLI::App& cml) {
  auto o = std::make_shared<Options>();
  CLI::App* app = cml.add_subcommand(
      "outbox", "Show what the usage outbox keeps (rows, bytes, oldest age, path); 'purge' empties it.");
  app->add_option("ACTION", o->action, "purge: delete every kept event")
      ->type_name("")
      ->check(CLI::IsMember({"purge"}));
  app->add_option("--path", o->path, "the outbox file (not with --app-dir and --component)")->type_name("FILE");
  app->add_option("--app-dir", o->appDir, "the application directory, with --component")->type_name("DIR");
  app->add_option("--component", o->component, "the component's name, with --app-dir")->type_name("NAME");
  app->add_flag("--json", o->json,
                "one JSON object: path, exists, rows, bytes, oldestAgeSeconds (null when\n"
                "empty); for purge: path, removed");
  app->footer(
      "The file is --path, else the library's own choice: KORVEX_USAGE_SPOOL, else\n"
      "UsageSpool.db in the component directory of DIR and NAME (found as 'cml\n"
      "paths' finds it: nothing is created). A missing file holds nothing.\n"
      "Nothing is sent.\n"
      "Exit status 0 on success, 1 when the file is not a readable outbox or\n"
      "cannot be emptied, 2 for a usage error, a missing directory or no outbox\n"
      "named.");
  return {app, [o] { return Run(*o); }};
}

}  // namespace cml
