// cml outbox: what the usage outbox holds, or empty it. Reads the file with
// SQLite directly: the tool must not start the upload service, which would
// send the rows it is asked to count.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "Args.h"
#include "Commands.h"
#include "UserDataPath/UserDataPath.h"

namespace cml {
namespace {

struct OutboxReport {
  std::string path;
  bool exists = false;
  long long rows = 0;
  long long bytes = 0;
  long long oldestAgeSeconds = -1;  // -1: empty
};

// The file the library would use: --path, else KORVEX_USAGE_SPOOL, else
// UsageSpool.db in the component directory of --app-dir/--component.
bool ResolvePath(const Args& args, std::string* path, std::string* error) {
  if (args.Has("path")) {
    *path = args.Get("path");
    return true;
  }
  const char* setting = std::getenv("KORVEX_USAGE_SPOOL");
  if (setting != nullptr && *setting != '\0') {
    if (std::string(setting) == "off") {
      *error = "KORVEX_USAGE_SPOOL is off: there is no outbox";
      return false;
    }
    *path = setting;
    return true;
  }
  if (!args.Has("app-dir") || !args.Has("component")) {
    *error = "give --path FILE, KORVEX_USAGE_SPOOL, or --app-dir DIR with --component NAME";
    return false;
  }
  std::string appDir = args.Get("app-dir");
  if (!appDir.empty() && appDir.back() != '/') appDir += '/';
  comm_methodlib::CUserDataPath& paths = Base::CSingleton<comm_methodlib::CUserDataPath>::Instance();
  if (!paths.init(appDir, args.Get("component"), -1, -1)) {
    *error = "the user data service's init failed for " + appDir;
    return false;
  }
  *path = paths.componentPath() + "UsageSpool.db";
  return true;
}

// One statement without parameters; its first row's integers.
bool QueryInts(sqlite3* db, const char* sql, std::vector<long long>* out) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return false;
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) out->push_back(sqlite3_column_int64(stmt, i));
  }
  sqlite3_finalize(stmt);
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

bool OpenExisting(const std::string& path, sqlite3** db, std::string* error) {
  if (sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    *error = path + ": " + sqlite3_errmsg(*db);
    return false;
  }
  sqlite3_busy_timeout(*db, 2000);
  return true;
}

bool Read(OutboxReport* report, std::string* error) {
  FILE* f = std::fopen(report->path.c_str(), "rb");
  if (f == nullptr) return true;  // no file: nothing kept
  std::fclose(f);
  report->exists = true;
  sqlite3* db = nullptr;
  bool ok = OpenExisting(report->path, &db, error);
  std::vector<long long> totals, oldest;
  if (ok && (!QueryInts(db, "SELECT rows, bytes FROM totals", &totals) ||
             !QueryInts(db, "SELECT queued_at FROM events ORDER BY id LIMIT 1", &oldest))) {
    *error = report->path + " is not a usage outbox: " + sqlite3_errmsg(db);
    ok = false;
  }
  sqlite3_close(db);
  if (!ok) return false;
  if (totals.size() == 2) {
    report->rows = totals[0];
    report->bytes = totals[1];
  }
  if (!oldest.empty()) {
    const long long nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    report->oldestAgeSeconds = std::max(0LL, (nowMs - oldest[0]) / 1000);
  }
  return true;
}

bool Purge(const std::string& path, long long* removed, std::string* error) {
  sqlite3* db = nullptr;
  bool ok = OpenExisting(path, &db, error);
  if (ok && sqlite3_exec(db, "DELETE FROM events", nullptr, nullptr, nullptr) != SQLITE_OK) {
    *error = path + " cannot be emptied: " + sqlite3_errmsg(db);
    ok = false;
  }
  if (ok) *removed = sqlite3_changes(db);
  sqlite3_close(db);
  return ok;
}

void PrintReport(const OutboxReport& r, bool json) {
  if (json) {
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "path", r.path.c_str());
    cJSON_AddBoolToObject(o, "exists", r.exists);
    cJSON_AddNumberToObject(o, "rows", static_cast<double>(r.rows));
    cJSON_AddNumberToObject(o, "bytes", static_cast<double>(r.bytes));
    if (r.oldestAgeSeconds >= 0) {
      cJSON_AddNumberToObject(o, "oldestAgeSeconds", static_cast<double>(r.oldestAgeSeconds));
    } else {
      cJSON_AddNullToObject(o, "oldestAgeSeconds");
    }
    char* text = cJSON_PrintUnformatted(o);
    std::printf("%s\n", text);
    cJSON_free(text);
    cJSON_Delete(o);
    return;
  }
  std::printf("path    %s%s\n", r.path.c_str(), r.exists ? "" : " (absent)");
  std::printf("rows    %lld\n", r.rows);
  std::printf("bytes   %lld\n", r.bytes);
  if (r.oldestAgeSeconds >= 0) {
    std::printf("oldest  %lld s\n", r.oldestAgeSeconds);
  } else {
    std::printf("oldest  -\n");
  }
}

// The file is there but cannot be read or changed: status 1.
int OutboxFailure(const std::string& message) {
  std::fprintf(stderr, "cml outbox: %s\n", message.c_str());
  return 1;
}

}  // namespace

int RunOutbox(const std::vector<std::string>& words) {
  Args args({"path", "app-dir", "component"}, {"json"});
  if (!args.Parse(words)) return UsageError("outbox", args.error());
  const std::vector<std::string>& positional = args.positional();
  if (positional.size() > 1 || (positional.size() == 1 && positional[0] != "purge")) {
    return UsageError("outbox", "unexpected '" + positional.back() + "'");
  }
  OutboxReport report;
  std::string error;
  if (!ResolvePath(args, &report.path, &error)) return UsageError("outbox", error);
  if (!positional.empty()) {
    long long removed = 0;
    FILE* f = std::fopen(report.path.c_str(), "rb");
    if (f != nullptr) {
      std::fclose(f);
      if (!Purge(report.path, &removed, &error)) return OutboxFailure(error);
    }
    if (args.Has("json")) {
      cJSON* o = cJSON_CreateObject();
      cJSON_AddStringToObject(o, "path", report.path.c_str());
      cJSON_AddNumberToObject(o, "removed", static_cast<double>(removed));
      char* text = cJSON_PrintUnformatted(o);
      std::printf("%s\n", text);
      cJSON_free(text);
      cJSON_Delete(o);
    } else {
      std::printf("%lld events removed from %s\n", removed, report.path.c_str());
    }
    return 0;
  }
  if (!Read(&report, &error)) return OutboxFailure(error);
  PrintReport(report, args.Has("json"));
  return 0;
}

}  // namespace cml
