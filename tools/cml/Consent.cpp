// cml consent: the user's choice about usage upload, as every process of
// the data root sees it.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Common/LibraryOptions.h"
#include "EventUpload/EventUploadMgr.h"
#include "EventUpload/Outbox/OutboxStore.h"
#include "Output.h"
#include "Platform.h"
#include "UploadWatch.h"
#include "UserDataPath/UserDataPath.h"

namespace cml {
namespace {

// CLI11 writes these fields while parsing, and Run reads them afterwards. A field whose option is
// absent keeps its default, so a bare "consent" means status.
struct Options {
  std::string action = "status";
  std::string appDir;
  std::string root;
  bool json = false;
};

// Leaving out a default label lets compilers warn when an enumerator is added but not handled.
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

// An outbox file of the data root and the rows revoke removed from it.
struct Emptied {
  std::string path;
  int64_t removed = 0;
};

// The outbox files of the data root `root` (ends with a separator) that
// exist: UsageSpool.db in the root itself (the library's file before init
// when KORVEX_USAGE_SPOOL names it there, so it shares the root's consent
// file) and in every directory directly under it (each component's, as init
// lays them out). Neither a linked directory nor a linked file is followed:
// revoke empties the root's own files only.
std::vector<std::string> RootOutboxes(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  std::error_code ec;
  const auto isFile = [&ec](const std::string& path) {
    return fs::symlink_status(path, ec).type() == fs::file_type::regular;
  };
  const std::string own = comm_methodlib::OutboxFilePath("", root);
  if (isFile(own)) found.push_back(own);
  std::vector<std::string> below;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->symlink_status(typeError).type() != fs::file_type::directory) continue;
    const std::string path = comm_methodlib::OutboxFilePath("", root + it->path().filename().string());
    if (isFile(path)) below.push_back(path);
  }
  std::sort(below.begin(), below.end());
  found.insert(found.end(), below.begin(), below.end());
  return found;
}

// Empties each outbox of the root through the library's own store; a file
// that is not a readable outbox is left as it is. `alreadyRemoved` is what
// this process's library removed from `root`'s own file when consent
// changed. False, with the first failure, when a file could not be emptied.
bool EmptyRootOutboxes(const std::string& root, int64_t alreadyRemoved, std::vector<Emptied>* emptied,
                       std::string* error) {
  bool ok = true;
  const std::string own = comm_methodlib::OutboxFilePath("", root);
  for (const std::string& path : RootOutboxes(root)) {
    Emptied e;
    e.path = path;
    if (path == own) e.removed = alreadyRemoved;
    comm_methodlib::OutboxPeek peek;
    std::string why;
    int64_t removed = 0;
    if (!comm_methodlib::COutboxStore::Peek(path, &peek, &why)) {
      if (ok) *error = why;
      ok = false;
      continue;
    }
    UploadWatch log;  // the store says why in its log
    comm_methodlib::COutboxStore store(path, comm_methodlib::OutboxLimits());
    if (!store.Open(false) || !store.Purge(&removed)) {
      if (ok) *error = path + " cannot be emptied" + (log.errors().empty() ? "" : ": " + log.errors().back());
      ok = false;
      continue;
    }
    e.removed += removed;
    emptied->push_back(e);
  }
  if (alreadyRemoved > 0 && (emptied->empty() || emptied->front().path != own)) {
    emptied->insert(emptied->begin(), Emptied{own, alreadyRemoved});
  }
  return ok;
}

void PrintEmptied(const std::vector<Emptied>& emptied) {
  int64_t total = 0;
  for (const Emptied& e : emptied) {
    std::printf("%lld %s removed from %s\n", static_cast<long long>(e.removed), e.removed == 1 ? "event" : "events",
                e.path.c_str());
    total += e.removed;
  }
  std::printf("%lld %s removed in all\n", static_cast<long long>(total), total == 1 ? "event" : "events");
}

int Run(const Options& o) {
  if (o.appDir.empty() == o.root.empty()) {
    return Fail("consent", o.json, kExitUsage,
                o.appDir.empty() ? "give --app-dir DIR or --root DIR" : "give --app-dir DIR or --root DIR, not both");
  }
  const std::string given = o.root.empty() ? o.appDir : o.root;
  if (!IsDir(given)) {
    return Fail(
        "consent", o.json, kExitUsage,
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
  const bool revoke = o.action == "revoke";
  std::vector<Emptied> emptied;
  std::string emptyError;
  bool allEmptied = true;
  if (!query || IsDir(root)) {
    // Without init the library keeps the choice beside the outbox file it
    // is given: the root's own, whose rows a revocation removes. After init
    // the choice's file is the root's without one, and the library in this
    // process neither sends nor removes a component's kept rows: nothing
    // is sent, and revoke empties every outbox below.
    comm_methodlib::CLibraryOptions::set("KORVEX_USAGE_SPOOL",
                                         !o.root.empty() || query ? comm_methodlib::OutboxFilePath("", root) : "off");
    comm_methodlib::CEventUploadMgr& mgr = Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance();
    if (!query) {
      const comm_methodlib::Consent wanted = o.action == "give"     ? comm_methodlib::Consent::Given
                                             : o.action == "revoke" ? comm_methodlib::Consent::Revoked
                                                                    : comm_methodlib::Consent::Unknown;
      mgr.setConsent(wanted);
      if (!Stored(root + "UsageConsent", wanted)) {
        return Fail("consent", o.json, kExitFailed, "the choice could not be stored under " + root);
      }
      // After the choice is stored: a process that wrote a row before it
      // saw the file had it removed here, or removes it when it sees it.
      if (revoke) {
        const int64_t removedHere = static_cast<int64_t>(mgr.deliveryStats().keptRows.purged);
        allEmptied = EmptyRootOutboxes(root, removedHere, &emptied, &emptyError);
      }
    }
    now = mgr.consent();
  }
  if (o.json) {
    cJSON* obj = cJSON_CreateObject();
    cJSON_AddStringToObject(obj, "consent", Name(now));
    cJSON_AddStringToObject(obj, "root", root.c_str());
    if (revoke) {
      int64_t total = 0;
      cJSON* files = cJSON_AddArrayToObject(obj, "outboxes");
      for (const Emptied& e : emptied) {
        cJSON* file = cJSON_CreateObject();
        cJSON_AddStringToObject(file, "path", e.path.c_str());
        cJSON_AddNumberToObject(file, "removed", static_cast<double>(e.removed));
        cJSON_AddItemToArray(files, file);
        total += e.removed;
      }
      cJSON_AddNumberToObject(obj, "removed", static_cast<double>(total));
    }
    if (!allEmptied) return Fail("consent", true, kExitFailed, emptyError, obj);
    PrintJson(obj);
  } else {
    std::printf("consent: %s (%s)\n", Name(now), root.c_str());
    if (revoke) PrintEmptied(emptied);
    if (!allEmptied) return Fail("consent", false, kExitFailed, emptyError);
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
  app->add_flag("--json", o->json, "one JSON object: consent, root (revoke: outboxes, removed)");
  app->footer(
      "The choice is a file in the data root, read by every process of it within\n"
      "about a second. revoke also empties every outbox of the data root, each\n"
      "ROOT/NAME/UsageSpool.db of a directory NAME directly under it (the\n"
      "component directories) and ROOT/UsageSpool.db, following no link, and\n"
      "says how many events it removed from each file; reset removes the\n"
      "choice's file, so the choice is unknown again. status creates nothing.\n"
      "Nothing is sent.\n"
      "Exit status 0 on success, 1 when the choice could not be stored, an\n"
      "outbox file is not a readable outbox or cannot be emptied, or init\n"
      "fails, 2 for a usage error or a missing directory.");
  return {app, [o] { return Run(*o); }};
}

}  // namespace cml
