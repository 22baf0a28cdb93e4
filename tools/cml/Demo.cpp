// cml demo: the library's whole job in a sandbox. The parent process builds
// the application directory, runs init, serves a loopback collector and token
// service and reports; the events are posted by child processes (one for the
// direct path, one for the cloud path), because a process settles its region
// once and keeps it.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>

#include "Args.h"
#include "Base/Log.h"
#include "Base/StringUtil.h"
#include "Commands.h"
#include "DemoFiles.h"
#include "DemoServer.h"
#include "EventUpload/EventUploadMgr.h"
#include "EventUpload/UploadOutcome.h"
#include "Keys.h"
#include "PathsReport.h"
#include "UploadWatch.h"
#include "UserDataPath/UserDataPath.h"

extern char** environ;

namespace cml {

namespace {

namespace fs = std::filesystem;
using Attributes = std::map<std::string, std::string>;

const char kComponent[] = "ClientDemo";

struct DemoEvent {
  comm_methodlib::enumKeyType key;
  Attributes attributes;
};

std::vector<DemoEvent> DirectEvents() {
  return {
      {comm_methodlib::KEY_CLIENT_BASIC_INFORMATION,
       {{"clientVersion", "5.8.0"}, {"language", "en-US"}, {"os", "Debian GNU/Linux 12"}}},
      {comm_methodlib::KEY_CLIENT_STARTUP_EFFICIENCY, {{"coldStartMs", "1840"}}},
      {comm_methodlib::KEY_USER_LOGIN, {}},
  };
}

std::vector<DemoEvent> CloudEvents() {
  Attributes upgrade;
  for (int i = 1; i <= 13; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "device%02d", i);
    upgrade[name] = i % 4 == 0 ? "failed" : "upgraded";
  }
  return {
      {comm_methodlib::KEY_MAIN_VIEW, {{"layout", "2x2"}, {"openWindows", "4"}, {"tour", "off"}}},
      {comm_methodlib::KEY_DEVICE_UPGRADE, upgrade},  // above one batch: two bodies
  };
}

size_t BodiesOf(const std::vector<DemoEvent>& events, bool cloud) {
  size_t n = 0;
  for (const DemoEvent& e : events) {
    n += cloud ? comm_methodlib::CloudBodiesOf(e.attributes.size()) : 1;
  }
  return n;
}

void WriteIfMissing(const std::string& path, const char* content) {
  if (fs::exists(path)) return;
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string SelfPath() {
  std::error_code ec;
  const fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("cml") : p.string();
}

// Runs `cml demo-client` with the settings added to the environment; returns
// its pid, or -1.
pid_t SpawnClient(const std::string& appDir, const std::string& phase,
                  const std::map<std::string, std::string>& settings) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (settings.count(name) == 0) env.push_back(entry);
  }
  for (const auto& s : settings) env.push_back(s.first + "=" + s.second);
  const std::string self = SelfPath();
  std::vector<std::string> argv = {self, "demo-client", "--app-dir", appDir, "--phase", phase};
  std::vector<char*> cargv, cenv;
  for (std::string& a : argv) cargv.push_back(&a[0]);
  cargv.push_back(nullptr);
  for (std::string& e : env) cenv.push_back(&e[0]);
  cenv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, cargv.data(), cenv.data()) != 0) return -1;
  return pid;
}

// Waits for a client, showing how many bodies the collector holds. True when
// the client exited with 0 before `limit`.
bool WaitForClient(pid_t pid, const std::string& phase, const DemoServer& server,
                   const std::string& path, size_t before, size_t wanted,
                   std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const size_t got = server.CountOf(path) - before;
    // A live progress line on a terminal; just the final line in a log.
    if (isatty(STDERR_FILENO)) {
      std::fprintf(stderr, "\r  waiting for the %s path: %zu/%zu bodies received ", phase.c_str(),
                   std::min(got, wanted), wanted);
    }
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      std::fprintf(stderr, "\n  the %s path did not finish in time\n", phase.c_str());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "%s  waiting for the %s path: %zu/%zu bodies received, done\n",
               isatty(STDERR_FILENO) ? "\r" : "",
               phase.c_str(), std::min(server.CountOf(path) - before, wanted), wanted);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Indent(const std::string& text, const std::string& pad) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out += pad + text.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return out;
}

std::string PrettyJson(const std::string& body) {
  cJSON* tree = cJSON_Parse(body.c_str());
  if (tree == nullptr) return body + "   (not JSON)";
  char* text = cJSON_Print(tree);
  std::string out = text ? text : body;
  cJSON_free(text);
  cJSON_Delete(tree);
  return out;
}

std::string Tree(const std::string& root) {
  std::vector<std::string> entries;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string rel = fs::relative(it->path(), root, ec).string();
    if (it->is_directory(ec)) rel += "/";
    entries.push_back(rel);
  }
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (const std::string& e : entries) out += "  " + e + "\n";
  return out;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Section(const std::string& title) { std::printf("\n== %s\n", title.c_str()); }

void ReportRequests(const std::vector<DemoServer::Request>& requests, const std::string& path,
                    bool json) {
  int n = 0;
  for (const DemoServer::Request& r : requests) {
    if (r.path != path) continue;
    std::printf("  [%d] POST %s  Content-Type: %s%s%s\n", ++n, r.path.c_str(),
                r.contentType.c_str(), r.authorization.empty() ? "" : "  Authorization: ",
                r.authorization.c_str());
    std::fputs(Indent(json ? PrettyJson(r.body) : r.body, "      ").c_str(), stdout);
  }
  if (n == 0) std::puts("  (none)");
}

}  // namespace

// The child side: init against the sandbox, log to the component's file, post
// one path's events and wait for their outcomes.
int RunDemoClient(const std::vector<std::string>& words) {
  Args args({"app-dir", "phase"}, {});
  if (!args.Parse(words) || !args.Has("app-dir") || !args.Has("phase")) {
    return UsageError("demo-client", "needs --app-dir and --phase");
  }
  const bool cloud = args.Get("phase") == "cloud";
  comm_methodlib::CUserDataPath& paths = Base::CSingleton<comm_methodlib::CUserDataPath>::Instance();
  if (!paths.init(args.Get("app-dir"), kComponent, -1, -1)) return Fail("init failed");
  Base::CSingleton<Base::details::CLog>::Instance().Configure(paths.logPropertiesPath());

  UploadWatch watch;
  const std::vector<DemoEvent> events = cloud ? CloudEvents() : DirectEvents();
  comm_methodlib::CEventUploadMgr& mgr = Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance();
  for (const DemoEvent& e : events) mgr.uploadEvent(e.key, e.attributes);
  const size_t wanted = BodiesOf(events, cloud);
  if (!watch.WaitFor(wanted, std::chrono::seconds(60))) return 1;
  for (const UploadWatch::Outcome& o : watch.outcomes()) {
    if (!o.delivered) return 1;
  }
  return 0;
}

int RunDemo(const std::vector<std::string>& words) {
  Args args({"app-dir"}, {"keep"});
  if (!args.Parse(words)) return UsageError("demo", args.error());
  if (!args.positional().empty()) {
    return UsageError("demo", "unexpected argument '" + args.positional()[0] + "'");
  }

  std::string sandbox;
  std::string appDir = args.Get("app-dir");
  if (appDir.empty()) {
    std::string pattern = (fs::temp_directory_path() / "cml-demo.XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) return Fail("cannot create a temporary folder");
    sandbox = pattern;
    appDir = sandbox + "/Korvex 5800/Client/";
  }
  if (appDir.back() != '/') appDir += '/';
  std::error_code ec;
  fs::create_directories(appDir + "maintain", ec);
  if (ec) return Fail("cannot create " + appDir + "maintain: " + ec.message());
  WriteIfMissing(appDir + "maintain/Setup.xml.benchmark", kDemoSetupXml);
  WriteIfMissing(appDir + "maintain/log4cxx.properties.benchmark", kDemoLogTemplate);

  comm_methodlib::CUserDataPath& paths = Base::CSingleton<comm_methodlib::CUserDataPath>::Instance();
  if (!paths.init(appDir, kComponent, -1, -1)) return Fail("init failed for " + appDir);
  const std::string root = paths.rootPath();

  // Loopback services with fresh credentials, unless the settings name real ones.
  std::map<std::string, std::string> settings;
  auto fromEnv = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v != nullptr ? v : "");
  };
  const bool localToken = fromEnv("KORVEX_CLOUD_TOKEN_URL").empty();
  for (const char* name : {"KORVEX_CLOUD_APP_KEY", "KORVEX_CLOUD_APP_SECRET"}) {
    settings[name] = localToken ? Base::GuidUtil::CreateGuid() : fromEnv(name);
  }
  DemoServer server(settings["KORVEX_CLOUD_APP_KEY"], settings["KORVEX_CLOUD_APP_SECRET"]);
  if (!server.Start()) return Fail("cannot bind a loopback port for the demo services");
  auto setting = [&](const char* name, const std::string& fallback) {
    const std::string v = fromEnv(name);
    settings[name] = v.empty() ? fallback : v;
  };
  setting("KORVEX_USAGE_URL", server.BaseUrl() + "/usage");
  setting("KORVEX_CLOUD_UPLOAD_URL", server.BaseUrl() + "/cloud");
  setting("KORVEX_CLOUD_TOKEN_URL", server.BaseUrl() + "/token");
  setting("KORVEX_USAGE_DATASOURCE_ID", Base::GuidUtil::CreateGuid().substr(0, 16));

  std::printf("CommonMethodLib demo\n");
  Section("Sandbox");
  std::printf("  application directory  %s\n  data root              %s\n", appDir.c_str(),
              root.c_str());
  std::printf("  usage collector        %s\n  cloud upload           %s\n  token service          %s\n",
              settings["KORVEX_USAGE_URL"].c_str(), settings["KORVEX_CLOUD_UPLOAD_URL"].c_str(),
              settings["KORVEX_CLOUD_TOKEN_URL"].c_str());
  Section("Data paths of component " + std::string(kComponent));
  std::fputs(FormatRows(DataPathRows()).c_str(), stdout);
  std::fflush(stdout);

  const std::vector<DemoEvent> direct = DirectEvents();
  const std::vector<DemoEvent> cloud = CloudEvents();
  const size_t wantDirect = BodiesOf(direct, false);
  const size_t wantCloud = BodiesOf(cloud, true);

  Section("Posting");
  std::printf("  direct path: %zu events (region 0)\n  cloud path:  %zu events (region 7)\n",
              direct.size(), cloud.size());
  std::fflush(stdout);
  settings["KORVEX_USAGE_REGION"] = "0";
  pid_t pid = SpawnClient(appDir, "direct", settings);
  if (pid < 0) return Fail("cannot start the demo client");
  bool ok = WaitForClient(pid, "direct", server, "/usage", 0, wantDirect, std::chrono::seconds(90));
  settings["KORVEX_USAGE_REGION"] = "7";
  pid = SpawnClient(appDir, "cloud", settings);
  if (pid < 0) return Fail("cannot start the demo client");
  ok = WaitForClient(pid, "cloud", server, "/cloud", 0, wantCloud, std::chrono::seconds(90)) && ok;

  const std::vector<DemoServer::Request> requests = server.Requests();
  Section("Directory tree below " + root);
  std::fputs(Tree(root).c_str(), stdout);
  Section("Direct-path bodies received");
  ReportRequests(requests, "/usage", true);
  Section("Cloud-path bodies received");
  ReportRequests(requests, "/cloud", true);
  Section("Token requests");
  ReportRequests(requests, "/token", false);
  const std::string logFile = paths.logPath() + kComponent + ".txt";
  Section("Log file " + logFile);
  std::fputs(Indent(ReadAll(logFile), "  ").c_str(), stdout);

  const bool localDirect = settings["KORVEX_USAGE_URL"] == server.BaseUrl() + "/usage";
  const bool localCloud = settings["KORVEX_CLOUD_UPLOAD_URL"] == server.BaseUrl() + "/cloud";
  if (localDirect && server.CountOf("/usage") != wantDirect) ok = false;
  if (localCloud && server.CountOf("/cloud") != wantCloud) ok = false;
  Section("Result");
  std::printf("  %s: %zu direct-path and %zu cloud-path bodies expected\n",
              ok ? "every event arrived" : "some events did not arrive", wantDirect, wantCloud);
  if (!sandbox.empty() && !args.Has("keep")) {
    fs::remove_all(sandbox, ec);
  } else {
    std::printf("  sandbox kept at %s\n", appDir.c_str());
  }
  return ok ? 0 : 1;
}

}  // namespace cml
