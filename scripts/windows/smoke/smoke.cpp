// Proves that the cross-built dependencies load and work under Windows
// (or wine64): each check prints "ok", "FAIL" or "skip" with what it saw,
// and the exit status is the number of failures.
//
// Environment: SMOKE_HTTP_URL (a loopback server that answers a POST with
// its body); SMOKE_HTTPS_PORT, SMOKE_CA_BUNDLE and SMOKE_OTHER_CA_BUNDLE (the
// same over TLS on 127.0.0.1, with a certificate for localhost and
// 127.0.0.1 that only the first CA file vouches for). argv[1] is the
// log4cxx properties file.
// winsock2.h (which curl.h includes) must come before windows.h.
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <boost/thread/shared_mutex.hpp>
#include <boost/thread/thread.hpp>
#include <cjson/cJSON.h>
#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <sqlite3.h>
#ifdef SMOKE_HAVE_LOG4CXX
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>
#endif

namespace {

int g_failures = 0;

void Report(bool ok, const char* what, const std::string& detail) {
  std::printf("%s: %s%s%s\n", ok ? "ok" : "FAIL", what, detail.empty() ? "" : ": ",
              detail.c_str());
  std::fflush(stdout);
  if (!ok) ++g_failures;
}

void Skip(const char* what, const char* why) {
  std::printf("skip: %s: %s\n", what, why);
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// POSTs `body` and returns curl's result; the reply lands in `reply`.
CURLcode Post(const std::string& url, const std::string& body, const char* caFile,
              long* status, std::string* reply, std::string* error) {
  CURL* curl = curl_easy_init();
  if (!curl) return CURLE_FAILED_INIT;
  char errbuf[CURL_ERROR_SIZE] = "";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, reply);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);  // the server is on 127.0.0.1
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (caFile) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, status);
  *error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return rc;
}

void CheckCurl() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  Report(info->ssl_version && std::strstr(info->ssl_version, "Schannel"), "libcurl TLS backend",
         std::string(info->version) + " " + (info->ssl_version ? info->ssl_version : "none"));

  CURL* probe = curl_easy_init();
  char* defaultCa = nullptr;
  curl_easy_getinfo(probe, CURLINFO_CAINFO, &defaultCa);
  Report(defaultCa == nullptr, "libcurl has no built-in CA file", defaultCa ? defaultCa : "");
  curl_easy_cleanup(probe);

  const std::string body = "{\"smoke\":\"post\"}";
  std::string url = Env("SMOKE_HTTP_URL");
  if (url.empty()) {
    Skip("libcurl POST over HTTP", "SMOKE_HTTP_URL not set");
  } else {
    long status = 0;
    std::string reply, error;
    CURLcode rc = Post(url, body, nullptr, &status, &reply, &error);
    Report(rc == CURLE_OK && status == 200 && reply == body, "libcurl POST over HTTP",
           "status " + std::to_string(status) + ", reply " + reply + (rc ? ", " + error : ""));
  }

  const std::string port = Env("SMOKE_HTTPS_PORT");
  const std::string ca = Env("SMOKE_CA_BUNDLE"), otherCa = Env("SMOKE_OTHER_CA_BUNDLE");
  if (port.empty() || ca.empty() || otherCa.empty()) {
    Skip("libcurl POST over HTTPS", "SMOKE_HTTPS_PORT or a CA bundle not set");
    return;
  }
  auto https = [&](const std::string& host, const char* caFile, std::string* error) {
    long status = 0;
    std::string reply;
    CURLcode rc = Post("https://" + host + ":" + port + "/echo", body, caFile, &status, &reply,
                       error);
    return rc == CURLE_OK && status == 200 && reply == body;
  };
  std::string error;
  Report(https("localhost", ca.c_str(), &error),
         "libcurl POST over HTTPS, server trusted through CURLOPT_CAINFO", error);
  Report(!https("localhost", otherCa.c_str(), &error),
         "libcurl HTTPS refuses a server that the CURLOPT_CAINFO file does not vouch for", error);
  // Limits to know rather than failures: Schannel's own checks (no CA file)
  // and the host name check against an IP address.
  bool accepted = https("localhost", nullptr, &error);
  std::printf("note: without CURLOPT_CAINFO, HTTPS to a server of an unknown CA is %s (%s)\n",
              accepted ? "accepted" : "refused", error.c_str());
  accepted = https("127.0.0.1", ca.c_str(), &error);
  std::printf("note: HTTPS to 127.0.0.1 (IP address in subjectAltName) with CURLOPT_CAINFO is %s (%s)\n",
              accepted ? "accepted" : "refused", error.c_str());
}

void CheckSqlite(const std::string& dir) {
  const std::string path = dir + "smoke-wal.db";
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  std::string mode;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    rc = sqlite3_exec(db,
                      "CREATE TABLE t(v TEXT); BEGIN; INSERT INTO t VALUES('a'),('b'); COMMIT;",
                      nullptr, nullptr, nullptr);
  }
  int rows = 0;
  if (rc == SQLITE_OK) {
    sqlite3_exec(
        db, "SELECT count(*) FROM t",
        [](void* out, int, char** values, char**) {
          *static_cast<int*>(out) = std::atoi(values[0]);
          return 0;
        },
        &rows, nullptr);
  }
  std::string detail = "journal_mode " + mode + ", rows " + std::to_string(rows) + ", " +
                       (db ? sqlite3_errmsg(db) : "no handle") + ", " + sqlite3_libversion();
  sqlite3_close(db);
  Report(rc == SQLITE_OK && mode == "wal" && rows == 2, "SQLite WAL database", detail);
}

std::string XPathValue(xmlDocPtr doc, const char* expr) {
  std::string out;
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  xmlXPathObjectPtr obj = ctx ? xmlXPathEvalExpression(BAD_CAST expr, ctx) : nullptr;
  if (obj && obj->nodesetval && obj->nodesetval->nodeNr > 0) {
    xmlChar* text = xmlNodeGetContent(obj->nodesetval->nodeTab[0]);
    if (text) out = reinterpret_cast<const char*>(text);
    xmlFree(text);
  }
  xmlXPathFreeObject(obj);
  xmlXPathFreeContext(ctx);
  return out;
}

void CheckXml() {
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<Configs><ProductType><Value>3</Value></ProductType></Configs>";
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "smoke.xml", nullptr,
                                XML_PARSE_NONET);
  std::string value = doc ? XPathValue(doc, "/Configs/ProductType/Value") : "";
  xmlFreeDoc(doc);
  Report(value == "3", "libxml2 parse and XPath", "value '" + value + "'");

  // A setup file written in the system's code page names it in its
  // declaration; without iconv this build knows only the encodings libxml2
  // carries itself. Reported, not failed: it is a limit to know.
  const std::string gbk =
      "<?xml version=\"1.0\" encoding=\"GBK\"?><Configs><Value>\xD6\xD0</Value></Configs>";
  xmlDocPtr gdoc = xmlReadMemory(gbk.data(), static_cast<int>(gbk.size()), "gbk.xml", nullptr,
                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  std::printf("note: libxml2 %s a document declared encoding=\"GBK\"\n",
              gdoc ? "reads" : "cannot read");
  xmlFreeDoc(gdoc);
}

void CheckJson() {
  cJSON* root = cJSON_CreateObject();
  cJSON_AddStringToObject(root, "key", "value");
  cJSON_AddNumberToObject(root, "n", 7);
  char* printed = cJSON_PrintUnformatted(root);
  std::string out = printed ? printed : "";
  cJSON_free(printed);
  cJSON_Delete(root);
  Report(out == "{\"key\":\"value\",\"n\":7}", "cJSON print", out);
}

void CheckBoostThread() {
  std::atomic<int> ran{0};
  boost::shared_mutex mutex;
  boost::thread worker([&] {
    boost::unique_lock<boost::shared_mutex> lock(mutex);
    ran = 1;
  });
  worker.join();
  boost::shared_lock<boost::shared_mutex> shared(mutex);
  Report(ran == 1, "boost::thread runs and joins", "");
}

void CheckPlatform(const std::string& tempDir) {
  char module[MAX_PATH] = "";
  DWORD n = GetModuleFileNameA(nullptr, module, sizeof module);
  Report(n > 0 && n < sizeof module, "GetModuleFileNameA", module);

  for (const wchar_t* name : {L"USERPROFILE", L"SYSTEMDRIVE"}) {
    wchar_t value[260] = L"";
    DWORD len = GetEnvironmentVariableW(name, value, 260);
    char narrow[520] = "";
    WideCharToMultiByte(CP_OEMCP, 0, value, -1, narrow, sizeof narrow, nullptr, nullptr);
    char label[64];
    std::snprintf(label, sizeof label, "%ls readable", name);
    Report(len > 0 && len < 260, label, narrow);
  }
  std::printf("note: ANSI code page %u, OEM code page %u\n", GetACP(), GetOEMCP());

  // The crash-dump test searches "<dir>\*.dmp" and skips directories.
  const std::string dir = tempDir + "smoke-dumps\\";
  CreateDirectoryA(dir.c_str(), nullptr);
  CreateDirectoryA((dir + "x.dmp").c_str(), nullptr);
  std::ofstream(dir + "A.DMP") << "dump";
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((dir + "*.dmp").c_str(), &found);
  std::string file;
  if (h != INVALID_HANDLE_VALUE) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) file = found.cFileName;
    } while (file.empty() && FindNextFileA(h, &found));
    FindClose(h);
  }
  Report(file == "A.DMP", "FindFirstFileA \"*.dmp\" finds A.DMP, not the directory x.dmp", file);
}

void CheckLog4cxx(const char* properties, const std::string& tempDir) {
#ifdef SMOKE_HAVE_LOG4CXX
  // Forward slashes: a backslash in a properties value reads as an escape.
  std::string logFile = tempDir + "smoke-log4cxx.txt";
  for (char& c : logFile) {
    if (c == '\\') c = '/';
  }
  SetEnvironmentVariableA("SMOKE_LOG", logFile.c_str());
  _putenv_s("SMOKE_LOG", logFile.c_str());
  log4cxx::PropertyConfigurator::configure(log4cxx::File(properties));
  log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("smoke");
  LOG4CXX_INFO(logger, "from the main thread");
  std::thread([&] { LOG4CXX_INFO(logger, "from std::thread"); }).join();
  log4cxx::LogManager::shutdown();
  std::ifstream in(logFile);
  std::string line, main, worker;
  while (std::getline(in, line)) {
    if (line.find("from the main thread") != std::string::npos) main = line;
    if (line.find("from std::thread") != std::string::npos) worker = line;
  }
  auto thread = [](const std::string& l) {
    size_t open = l.find('['), close = l.find(']');
    return open == std::string::npos || close == std::string::npos
               ? std::string()
               : l.substr(open + 1, close - open - 1);
  };
  Report(!thread(worker).empty() && thread(worker) != thread(main),
         "log4cxx from a properties file, %t of a std::thread", worker);
#else
  (void)properties;
  (void)tempDir;
  Skip("log4cxx", "not in the dependency prefix");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  char temp[MAX_PATH] = "";
  GetTempPathA(sizeof temp, temp);
  std::string tempDir = temp;

  CheckPlatform(tempDir);
  CheckCurl();
  CheckSqlite(tempDir);
  CheckXml();
  CheckJson();
  CheckBoostThread();
  CheckLog4cxx(argc > 1 ? argv[1] : "log4cxx.properties", tempDir);

  curl_global_cleanup();
  std::printf("%d failed\n", g_failures);
  return g_failures;
}
