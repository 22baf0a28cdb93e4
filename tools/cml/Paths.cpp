#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <memory>

#include <cjson/cJSON.h>
#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Output.h"
#include "PathsReport.h"
#include "Platform.h"
#include "UserDataPath/UserDataPath.h"

namespace cml {

using comm_methodlib::CUserDataPath;
using Rows = std::vector<std::pair<std::string, std::string>>;

namespace {

CUserDataPath& Service() { return Base::CSingleton<CUserDataPath>::Instance(); }

bool IsDir(const std::string& path) { return platform::IsDirectory(path); }

bool Present(const std::string& path) { return platform::Exists(path); }

bool IsSeparator(char c) { return std::strchr(platform::kPathSeparators, c) != nullptr && c != '\0'; }

// Without trailing separators: "a/b/" names a directory only, and stat of a
// file through it fails as if nothing were there.
std::string NoSlash(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && IsSeparator(d.back())) d.pop_back();
  return d;
}

std::string Parent(const std::string& dir) {
  const std::string d = NoSlash(dir);
  const std::string::size_type slash = d.find_last_of(platform::kPathSeparators);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : d.substr(0, slash);
}

std::string LastName(const std::string& dir) {
  const std::string d = NoSlash(dir);
  const std::string::size_type slash = d.find_last_of(platform::kPathSeparators);
  return slash == std::string::npos ? d : d.substr(slash + 1);
}

std::string CannotCreate(const std::string& dir, int error) {
  return "cannot create directory " + dir + ": " + std::strerror(error);
}

// Why `dir` could not be made below its parent, without making it: a
// non-directory in its way, a missing parent that is not planned, a parent
// the process may not write to, or a name the file system refuses.
std::string PredictMkdir(const std::string& dir, const std::set<std::string>& planned) {
  if (Present(NoSlash(dir))) return CannotCreate(dir, EEXIST) + " (not a directory)";
  const std::string parent = Parent(dir);
  if (!IsDir(parent)) {
    if (planned.count(parent + "/") != 0) return std::string();
    return CannotCreate(dir, Present(parent) ? ENOTDIR : ENOENT);
  }
  if (const int error = platform::CheckCanCreateIn(parent)) return CannotCreate(dir, error);
  const size_t nameMax = platform::NameMax(parent);
  if (nameMax > 0 && LastName(dir).size() > nameMax) {
    return CannotCreate(dir, ENAMETOOLONG);
  }
  return std::string();
}

// The first directory of the plan that cannot be made, said as the system
// says it. With `attempt` (the caller creates anyway) the directory is
// tried, so the text is the system's own answer.
std::string DirectoryCause(const CUserDataPath::Layout& l, bool attempt) {
  std::set<std::string> planned;
  for (const std::string& dir : l.directories) {
    if (IsDir(dir)) continue;
    if (attempt) {
      if (const int error = platform::MakeDirectory(dir)) return CannotCreate(dir, error);
    } else {
      const std::string cause = PredictMkdir(dir, planned);
      if (!cause.empty()) return cause;
    }
    planned.insert(dir);
  }
  return std::string();
}

std::string TemplateCause(const CUserDataPath::Layout& l) {
  if (l.logTemplateProblem.empty()) return std::string();
  return "cannot write the logging file " + l.logPropertiesPath + ": its template " + l.logTemplate + " is " +
         l.logTemplateProblem;
}

// One line: why init fails (or would), or empty when nothing stands in its way.
std::string InitCause(const CUserDataPath::Layout& l, bool attempt) {
  if (!l.failure.empty()) return l.failure;
  std::string cause = DirectoryCause(l, attempt);
  if (cause.empty()) cause = TemplateCause(l);
  if (cause.empty() && attempt) {
    const int error = platform::CheckCanCreateIn(Parent(l.logPropertiesPath));
    cause = "cannot write the logging file " + l.logPropertiesPath +
            (error != 0 ? std::string(": ") + std::strerror(error) : std::string());
  }
  return cause;
}

// Names and order match DataPathRows, so the output has the same shape with and without --create;
// a row added to one belongs in the other too.
Rows LayoutRows(const CUserDataPath::Layout& l) {
  return {
      {"root", l.root},
      {"component", l.componentPath},
      {"db", l.componentPath},
      {"log", l.logPath},
      {"dump", l.dumpPath},
      {"capture", l.capturePath},
      {"video", l.videoPath},
      {"cert", l.certPath},
      {"upgrade", l.upgradePath},
      {"import", l.importPath},
      {"autoBackup", l.autoBackupPath},
      {"abrem", l.abremPath},
      {"logProperties", l.logPropertiesPath},
      {"libcrypto", l.libcryptoPath},
      {"libssl", l.libsslPath},
      {"languageChinese", l.translator == 1 ? "true" : "false"},
  };
}

// languageChinese travels as "true" or "false" in a list of paths, so both printers must keep it
// from being looked up on disk.
bool IsPathRow(const std::string& name) { return name != "languageChinese"; }

std::string RowsAsText(const Rows& rows) {
  Rows marked;
  for (const auto& r : rows) {
    if (!IsPathRow(r.first)) {
      marked.push_back(r);
      continue;
    }
    // Looked up at print time, so what init has just made is not marked.
    marked.push_back({r.first, r.second + (Present(r.second) ? "" : "  (missing)")});
  }
  return FormatRows(marked);
}

std::string RowsAsJson(const Rows& rows, const CUserDataPath::Layout& l) {
  cJSON* obj = cJSON_CreateObject();
  cJSON* exists = cJSON_CreateObject();
  for (const auto& r : rows) {
    if (!IsPathRow(r.first)) {
      cJSON_AddBoolToObject(obj, r.first.c_str(), r.second == "true");
      continue;
    }
    cJSON_AddStringToObject(obj, r.first.c_str(), r.second.c_str());
    cJSON_AddBoolToObject(exists, r.first.c_str(), Present(r.second));
  }
  // obj takes ownership of exists here, so deleting obj frees both.
  cJSON_AddItemToObject(obj, "exists", exists);
  cJSON_AddStringToObject(obj, "rootRule", l.rootRule.c_str());
  cJSON_AddStringToObject(obj, "setupFile", l.setupFile.c_str());
  const std::string out = JsonText(obj);
  cJSON_Delete(obj);
  return out + "\n";
}

}  // namespace

Rows DataPathRows() {
  CUserDataPath& p = Service();
  return {
      {"root", p.rootPath()},
      {"component", p.componentPath()},
      {"db", p.getDBPath()},
      {"log", p.logPath()},
      {"dump", p.dumpPath()},
      {"capture", p.capturePath()},
      {"video", p.videoPath()},
      {"cert", p.getDeviceCertPath()},
      {"upgrade", p.getUpgradePath()},
      {"import", p.getImportDBPath()},
      {"autoBackup", p.getAutoBackupFilePath()},
      {"abrem", p.getABREMPath()},
      {"logProperties", p.logPropertiesPath()},
      {"libcrypto", p.getLibcryptoPath()},
      {"libssl", p.getLibsslPath()},
      {"languageChinese", p.isLanguageChinese() ? "true" : "false"},
  };
}

std::string FormatRows(const Rows& rows) {
  // width is the longest name, so the subtraction below cannot wrap. With languageChinese (15
  // letters) in the list, "db" is followed by 15 - 2 + 2 = 15 spaces.
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.first.size());
  std::string out;
  for (const auto& r : rows) {
    out += "  " + r.first + std::string(width - r.first.size() + 2, ' ') + r.second + "\n";
  }
  return out;
}

Command AddPaths(CLI::App& cml) {
  struct Options {
    std::string appDir;
    std::string component;
    int versionType = -1;
    int productType = -1;
    bool create = false;
    bool json = false;
  };
  auto o = std::make_shared<Options>();
  CLI::App* app =
      cml.add_subcommand("paths", "Print every directory the user data service answers (--create makes them).");
  app->add_option("--app-dir", o->appDir, "the application directory (it must exist)")->type_name("DIR")->required();
  app->add_option("--component", o->component, "the calling component's name")->type_name("NAME")->required();
  app->add_option("--version-type", o->versionType, "0 or 1, or -1 (the default) to read it from the setup file")
      ->type_name("N");
  app->add_option("--product-type", o->productType, "0 to 7, or -1 (the default) to read it from the setup file")
      ->type_name("N");
  app->add_flag("--create", o->create, "run init: create the data tree and the logging file");
  app->add_flag("--json", o->json, "print one JSON object instead of aligned text");
  app->footer(
      "Prints the data root and every directory and file the user data service\n"
      "answers for DIR and NAME, each marked when it does not exist yet. Nothing\n"
      "is created unless --create is given; then the service's init runs and\n"
      "makes them. When init fails (or would), one line says why. The setup file\n"
      "is DIR/maintain/Setup.xml.benchmark (or Setup.xml.data); KORVEX_DATA_ROOT,\n"
      "when set, names the data root.\n"
      "Exit status 0 on success, 1 when init fails or would fail, 2 when DIR is\n"
      "not a directory.");
  return {app, [o] {
            // The root lies two levels above DIR: a mistyped DIR would put it
            // somewhere unrelated.
            if (!IsDir(o->appDir)) {
              return Fail("paths", o->json, kExitUsage, "no such application directory '" + o->appDir + "'");
            }
            const std::string appDir = WithSlash(o->appDir);
            // The same decisions init makes, taken before anything is created.
            const CUserDataPath::Layout l = Service().layout(appDir, o->component, o->versionType, o->productType);
            Rows rows;
            if (o->create) {
              if (!Service().init(appDir, o->component, o->versionType, o->productType)) {
                return Fail("paths", o->json, kExitFailed, "init failed: " + InitCause(l, true));
              }
              rows = DataPathRows();
            } else {
              const std::string cause = InitCause(l, false);
              if (!cause.empty()) {
                return Fail("paths", o->json, kExitFailed, "init would fail: " + cause);
              }
              rows = LayoutRows(l);
            }
            const std::string out = o->json ? RowsAsJson(rows, l) : RowsAsText(rows);
            std::fputs(out.c_str(), stdout);
            return static_cast<int>(kExitOk);
          }};
}

}  // namespace cml
