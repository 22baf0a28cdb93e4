// cml consent: the user's choice about usage upload, as every process of
// the data root sees it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Common/LibraryOptions.h"
#include "EventUpload/EventUploadMgr.h"
#include "Output.h"
#include "Platform.h"
#include "UserDataPath/UserDataPath.h"

namespace cml {
namespace {

struct Options {
  std::string action = "status";
  std::string appDir;
  std::string root;
  bool json = false;
};

const char* Name(comm_methodlib::Consent consent) {
  switch (consent) {
    case comm_methodlib::Consent::Given:
      return "given";
    case comm_methodlib::Consent::Revoked:
      return "revoked";
    case comm_methodlib::Consent::Unknown:
      break;
  }
  return "unknown";
}

bool IsDir(const std::string& path) { return platform::IsDirectory(path); }

// What the choice's file says, read as the tool sees it: "given",
// "revoked", or "" when there is no file or it holds anything else.
std::string StoredWord(const std::string& file) {
  std::ifstream in(file);
  std::string word;
  if (!(in >> word)) return std::string();
  return word;
}

// Whether the file now records `consent` (Unknown: there is no file). The
// library holds a choice it could not write in the process, so only the
// file tells whether the change reached the other processes.
bool Stored(const std::string& file, comm_methodlib::Consent consent) {
  if (consent == comm_methodlib::Consent::Unknown) return !platform::Exists(file);
  return StoredWord(file) == Name(consent);
}

int Run(const Options& o) {
  if (o.appDir.empty() == o.root.empty()) {
    return Fail("consent", o.json, kExitUsage,
                o.appDir.empty() ? "give --app-dir DIR or --root DIR" : "give --app-dir DIR or --root DIR, not both");
  }
  const std::string given = o.root.empty() ? o.appDir : o.root;
  if (!IsDir(given)) {
    return Fail("consent", o.json, kExitUsage,
                std::string("no such ") + (o.root.empty() ? "application directory" : "directory") + " '" + given + "'");
  }
  const bool query = o.action == "status";
  std::string root;
  comm_methodlib::CUserDataPath& paths = Base::CSingleton<comm_methodlib::CUserDataPath>::Instance();
  if (!o.root.empty()) {
    root = WithSlash(o.root);
  } else if (query) {
    // A query creates nothing: the root as init would settle it, without init.
    const comm_methodlib::CUserDataPath::Layout l = paths.layout(WithSlash(o.appDir), "cml", -1, -1);
    if (!l.failure.empty()) return Fail("consent", o.json, kExitFailed, "init would fail: " + l.failure);
    root = l.root;
  } else {
    const std::string appDir = WithSlash(o.appDir);
    if (!paths.init(appDir, "cml", -1, -1)) {
      return Fail("consent", o.json, kExitFailed, "the user data service's init failed for " + appDir);
    }
    root = paths.rootPath();
  }
  comm_methodlib::Consent now = comm_methodlib::Consent::Unknown;
  if (!query || IsDir(root)) {
    // Without init the library keeps the choice beside the outbox file it
    // is given: the outbox of that root, whose rows a revocation removes.
    if (!o.root.empty() || query) comm_methodlib::CLibraryOptions::set("KORVEX_USAGE_SPOOL", root + "UsageSpool.db");
    comm_methodlib::CEventUploadMgr& mgr = Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance();
    if (!query) {
      const comm_methodlib::Consent wanted = o.action == "give"     ? comm_methodlib::Consent::Given
                                             : o.action == "revoke" ? comm_methodlib::Consent::Revoked
                                                                    : comm_methodlib::Consent::Unknown;
      mgr.setConsent(wanted);
      if (!Stored(root + "UsageConsent", wanted)) {
        return Fail("consent", o.json, kExitFailed, "the choice could not be stored under " + root);
      }
    }
    now = mgr.consent();
  }
  if (o.json) {
    cJSON* obj = cJSON_CreateObject();
    cJSON_AddStringToObject(obj, "consent", Name(now));
    cJSON_AddStringToObject(obj, "root", root.c_str());
    PrintJson(obj);
  } else {
    std::printf("consent: %s (%s)\n", Name(now), root.c_str());
  }
  return kExitOk;
}

}  // namespace

Command AddConsent(CLI::App& cml) {
  auto o = std::make_shared<Options>();
  CLI::App* app = cml.add_subcommand(
      "consent", "Show, give or revoke the user's consent to usage upload, for every process of a data root.");
  app->add_option("ACTION", o->action, "status (the default), give, revoke or reset (back to unknown)")
      ->type_name("")
      ->check(CLI::IsMember({"status", "give", "revoke", "reset"}));
  app->add_option("--app-dir", o->appDir, "the application directory (its data root); or --root")->type_name("DIR");
  app->add_option("--root", o->root, "the data root itself; or --app-dir")->type_name("DIR");
  app->add_flag("--json", o->json, "one JSON object: consent, root");
  app->footer(
      "The choice is a file in the data root, read by every process of it within\n"
      "about a second. revoke also empties the data root's own outbox; reset\n"
      "removes the file, so the choice is unknown again. status creates nothing.\n"
      "Nothing is sent.\n"
      "Exit status 0 on success, 1 when the choice could not be stored or init\n"
      "fails, 2 for a usage error or a missing directory.");
  return {app, [o] { return Run(*o); }};
}

}  // namespace cml
