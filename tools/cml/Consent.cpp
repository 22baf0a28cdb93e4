// cml consent: the user's choice about usage upload, as every process of
// the data root sees it.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "Commands.h"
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

int Run(const Options& o) {
  if (o.appDir.empty() && o.root.empty()) {
    return Fail("consent", o.json, kExitUsage, "give --app-dir DIR or --root DIR");
  }
  std::string root;
  if (!o.root.empty()) {
    // Without init the library keeps the choice beside the outbox file it
    // is given: the outbox of that root, whose rows a revocation removes.
    root = WithSlash(o.root);
    platform::SetEnv("KORVEX_USAGE_SPOOL", root + "UsageSpool.db");
  } else {
    const std::string appDir = WithSlash(o.appDir);
    comm_methodlib::CUserDataPath& paths = Base::CSingleton<comm_methodlib::CUserDataPath>::Instance();
    if (!paths.init(appDir, "cml", -1, -1)) {
      return Fail("consent", o.json, kExitFailed, "the user data service's init failed for " + appDir);
    }
    root = paths.rootPath();
  }
  comm_methodlib::CEventUploadMgr& mgr = Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance();
  if (o.action == "give") mgr.setConsent(comm_methodlib::Consent::Given);
  if (o.action == "revoke") mgr.setConsent(comm_methodlib::Consent::Revoked);
  const comm_methodlib::Consent now = mgr.consent();
  const bool done = o.action == "status" ||
                    now == (o.action == "give" ? comm_methodlib::Consent::Given : comm_methodlib::Consent::Revoked);
  if (!done) return Fail("consent", o.json, kExitFailed, "the choice could not be stored under " + root);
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
  app->add_option("ACTION", o->action, "status (the default), give or revoke")
      ->type_name("")
      ->check(CLI::IsMember({"status", "give", "revoke"}));
  CLI::Option* dir = app->add_option("--app-dir", o->appDir, "the application directory (its data root)")
                         ->type_name("DIR")
                         ->check(CLI::ExistingDirectory);
  CLI::Option* root = app->add_option("--root", o->root, "the data root itself")
                          ->type_name("DIR")
                          ->check(CLI::ExistingDirectory);
  dir->excludes(root);
  app->add_flag("--json", o->json, "one JSON object: consent, root");
  app->footer(
      "The choice is a file in the data root, read by every process of it within\n"
      "about a second. revoke also empties the outbox. Nothing is sent.\n"
      "Exit status 0 on success, 1 when the choice could not be stored or init\n"
      "failed, 2 for a usage error or a missing directory.");
  return {app, [o] { return Run(*o); }};
}

}  // namespace cml
