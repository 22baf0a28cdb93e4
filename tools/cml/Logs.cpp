// cml logs: a component's log files, listed or purged. The directory is
// found as `cml paths` finds it: without init, so nothing is created.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Output.h"
#include "Platform.h"
#include "UserDataPath/UserDataPath.h"

namespace cml {
namespace {

struct Options {
  std::string action;
  std::string appDir;
  std::string component;
  bool all = false;
  bool json = false;
};

struct LogFile {
  std::string name;
  long long bytes = 0;
  bool rolled = false;  // a backup the rolling appender made: NAME.<digits>
};

bool IsDir(const std::string& path) { return platform::IsDirectory(path); }

// log4cxx's rolling appenders keep their old files as FILE.1, FILE.2, ...
bool IsRolled(const std::string& name) {
  const std::string::size_type dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return false;
  return name.find_first_not_of("0123456789", dot + 1) == std::string::npos;
}

// The regular files of `dir` (links and anything else are left alone),
// sorted by name. False when the directory cannot be read.
bool ListFiles(const std::string& dir, std::vector<LogFile>* files, std::string* error) {
  std::vector<platform::FileEntry> entries;
  if (!platform::ListRegularFiles(dir, &entries, error)) {
    *error = "cannot read " + dir + ": " + *error;
    return false;
  }
  for (const platform::FileEntry& e : entries) files->push_back({e.name, e.size, IsRolled(e.name)});
  std::sort(files->begin(), files->end(), [](const LogFile& a, const LogFile& b) { return a.name < b.name; });
  return true;
}

// Removes a rolled file; empties a current one in place, so that a process
// still writing it carries on in the same file rather than in an unlinked one.
bool PurgeFile(const std::string& dir, const LogFile& f, std::string* error) {
  const std::string path = dir + f.name;
  std::string why;
  if (f.rolled ? platform::RemoveFile(path, &why) : platform::EmptyFile(path, &why)) return true;
  *error = "cannot " + std::string(f.rolled ? "remove " : "empty ") + path + ": " + why;
  return false;
}

int Run(const Options& o) {
  if (!IsDir(o.appDir)) return Fail("logs", o.json, kExitUsage, "no such application directory '" + o.appDir + "'");
  if (o.all && o.action != "purge") return Fail("logs", o.json, kExitUsage, "--all goes with purge");
  const comm_methodlib::CUserDataPath::Layout l =
      Base::CSingleton<comm_methodlib::CUserDataPath>::Instance().layout(WithSlash(o.appDir), o.component, -1, -1);
  if (!l.failure.empty()) return Fail("logs", o.json, kExitFailed, "init would fail: " + l.failure);
  const std::string dir = l.logPath;
  std::vector<LogFile> files;
  std::string error;
  if (IsDir(dir) && !ListFiles(dir, &files, &error)) return Fail("logs", o.json, kExitFailed, error);

  std::vector<LogFile> touched;
  if (o.action == "purge") {
    for (const LogFile& f : files) {
      if (!f.rolled && !o.all) continue;
      if (!PurgeFile(dir, f, &error)) return Fail("logs", o.json, kExitFailed, error);
      touched.push_back(f);
    }
  } else {
    touched = files;
  }
  long long bytes = 0;
  for (const LogFile& f : touched) bytes += f.bytes;
  if (o.json) {
    cJSON* obj = cJSON_CreateObject();
    cJSON_AddStringToObject(obj, "directory", dir.c_str());
    cJSON* list = cJSON_AddArrayToObject(obj, o.action == "purge" ? "purged" : "files");
    for (const LogFile& f : touched) {
      cJSON* item = cJSON_CreateObject();
      cJSON_AddStringToObject(item, "name", f.name.c_str());
      cJSON_AddNumberToObject(item, "bytes", static_cast<double>(f.bytes));
      cJSON_AddBoolToObject(item, "rolled", f.rolled);
      cJSON_AddItemToArray(list, item);
    }
    cJSON_AddNumberToObject(obj, "bytes", static_cast<double>(bytes));
    PrintJson(obj);
  } else if (o.action == "purge") {
    std::printf("%zu %s purged (%lld bytes) in %s\n", touched.size(), touched.size() == 1 ? "file" : "files", bytes,
                dir.c_str());
  } else {
    std::printf("directory  %s%s\n", dir.c_str(), IsDir(dir) ? "" : " (absent)");
    for (const LogFile& f : touched) {
      std::printf("  %-40s %12lld%s\n", f.name.c_str(), f.bytes, f.rolled ? "  rolled" : "");
    }
  }
  return kExitOk;
}

}  // namespace

Command AddLogs(CLI::App& cml) {
  auto o = std::make_shared<Options>();
  CLI::App* app = cml.add_subcommand("logs", "List a component's log files; 'purge' removes the rolled ones.");
  app->add_option("ACTION", o->action, "purge: remove the rolled files (NAME.1, NAME.2, ...)")
      ->type_name("")
      ->check(CLI::IsMember({"purge"}));
  app->add_option("--app-dir", o->appDir, "the application directory")->type_name("DIR")->required();
  app->add_option("--component", o->component, "the component's name")->type_name("NAME")->required();
  app->add_flag("--all", o->all, "with purge: also empty the current files in place");
  app->add_flag("--json", o->json, "one JSON object: directory, files (or purged) with name, bytes, rolled; bytes");
  app->footer(
      "The directory is the component's log directory, <data root>/Log/NAME/,\n"
      "found as 'cml paths' finds it: nothing is created. Only regular files in\n"
      "it are listed or purged; links and subdirectories are left alone. A\n"
      "current file is emptied rather than removed, so that a process writing\n"
      "it goes on writing the same file.\n"
      "Exit status 0 on success, 1 when init would fail or a file cannot be\n"
      "removed or emptied, 2 for a usage error or a missing directory.");
  return {app, [o] { return Run(*o); }};
}

}  // namespace cml
