#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <cjson/cJSON.h>

#include "Args.h"
#include "Commands.h"
#include "PathsReport.h"
#include "UserDataPath/UserDataPath.h"

namespace cml {

std::vector<std::pair<std::string, std::string>> DataPathRows() {
  comm_methodlib::CUserDataPath& p = Base::CSingleton<comm_methodlib::CUserDataPath>::Instance();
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

std::string FormatRows(const std::vector<std::pair<std::string, std::string>>& rows) {
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.first.size());
  std::string out;
  for (const auto& r : rows) {
    out += "  " + r.first + std::string(width - r.first.size() + 2, ' ') + r.second + "\n";
  }
  return out;
}

namespace {

std::string RowsAsJson(const std::vector<std::pair<std::string, std::string>>& rows) {
  cJSON* obj = cJSON_CreateObject();
  for (const auto& r : rows) {
    if (r.first == "languageChinese") {
      cJSON_AddBoolToObject(obj, r.first.c_str(), r.second == "true");
    } else {
      cJSON_AddStringToObject(obj, r.first.c_str(), r.second.c_str());
    }
  }
  char* text = cJSON_Print(obj);
  std::string out = text ? text : "{}";
  cJSON_free(text);
  cJSON_Delete(obj);
  return out + "\n";
}

}  // namespace

int RunPaths(const std::vector<std::string>& words) {
  Args args({"app-dir", "component", "version-type", "product-type"}, {"json"});
  if (!args.Parse(words)) return UsageError("paths", args.error());
  if (!args.positional().empty()) {
    return UsageError("paths", "unexpected argument '" + args.positional()[0] + "'");
  }
  if (!args.Has("app-dir")) return UsageError("paths", "--app-dir is required");
  if (!args.Has("component")) return UsageError("paths", "--component is required");
  int versionType = -1;
  int productType = -1;
  if (!ParseInt(args.Get("version-type", "-1"), &versionType)) {
    return UsageError("paths", "--version-type takes a whole number");
  }
  if (!ParseInt(args.Get("product-type", "-1"), &productType)) {
    return UsageError("paths", "--product-type takes a whole number");
  }
  std::string appDir = args.Get("app-dir");
  if (appDir.back() != '/' && appDir.back() != '\\') appDir += '/';

  comm_methodlib::CUserDataPath& p = Base::CSingleton<comm_methodlib::CUserDataPath>::Instance();
  if (!p.init(appDir, args.Get("component"), versionType, productType)) {
    return Fail("init failed for application directory '" + appDir +
                "' (empty component, version type other than 0 or 1, or a data root that "
                "cannot be created)");
  }
  const auto rows = DataPathRows();
  const std::string out = args.Has("json") ? RowsAsJson(rows) : FormatRows(rows);
  std::fputs(out.c_str(), stdout);
  return 0;
}

}  // namespace cml
