// cml demo: the library's whole job in a sandbox. The parent process builds
// the application directory, runs init, serves a loopback collector and token
// service and reports; the events are posted by child processes (one for the
// direct path, one for the cloud path), because a process settles its region
// once and keeps it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Args.h"
#include "Base/Log.h"
#include "Base/StringUtil.h"
#include "Commands.h"
#include "DemoFiles.h"
#include "DemoPath.h"
#include "DemoReport.h"
#include "EventUpload/EventUploadMgr.h"
#include "EventUpload/UploadOutcome.h"
#include "UploadWatch.h"
#include "UserDataPath/UserDataPath.h"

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

void Section(const std::string& title) { std::printf("\n== %s\n", title.c_str()); }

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
  const bool done = watch.WaitFor(wanted, std::chrono::seconds(60));
  size_t delivered = 0;
  for (const UploadWatch::Outcome& o : watch.outcomes()) {
    if (o.tokenFailure) std::puts("the access token request failed");
    if (o.delivered) ++delivered;
  }
  if (done && delivered == wanted) return 0;
  // The parent shows these lines under the path's result.
  std::printf("%zu of %zu bodies delivered%s\n", delivered, wanted,
              done ? "" : " before the client's 60 s wait ended");
  // Each distinct reason once, with how often it came.
  std::vector<std::pair<std::string, int>> reasons;
  for (const std::string& e : watch.errors()) {
    auto same = [&e](const std::pair<std::string, int>& r) { return r.first == e; };
    auto it = std::find_if(reasons.begin(), reasons.end(), same);
    if (it == reasons.end()) {
      reasons.emplace_back(e, 1);
    } else {
      ++it->second;
    }
  }
  for (const auto& r : reasons) {
    if (r.second == 1) {
      std::printf("%s\n", r.first.c_str());
    } else {
      std::printf("%s (%d times)\n", r.first.c_str(), r.second);
    }
  }
  return 1;
}

int RunDemo(const std::vector<std::string>& words) {
  Args args({"app-dir"}, {"keep", "verbose", "json"});
  if (!args.Parse(words)) return UsageError("demo", args.error());
  if (!args.positional().empty()) {
    return UsageError("demo", "unexpected argument '" + args.positional()[0] + "'");
  }
  const bool json = args.Has("json");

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

  std::vector<PathResult> results(2);
  results[0].name = "direct";
  results[0].route = "/usage";
  results[0].region = 0;
  results[0].events = DirectEvents().size();
  results[0].expected = BodiesOf(DirectEvents(), false);
  results[0].local = settings["KORVEX_USAGE_URL"] == server.BaseUrl() + "/usage";
  results[1].name = "cloud";
  results[1].route = "/cloud";
  results[1].region = 7;
  results[1].events = CloudEvents().size();
  results[1].expected = BodiesOf(CloudEvents(), true);
  results[1].local = settings["KORVEX_CLOUD_UPLOAD_URL"] == server.BaseUrl() + "/cloud";
  std::fprintf(stderr, "posting %zu events on the direct path and %zu on the cloud path\n",
               results[0].events, results[1].events);
  bool ok = true;
  for (PathResult& r : results) {
    RunPath(&r, appDir, settings, server, std::chrono::seconds(90));
    ok = ok && r.ok;
  }

  if (json) {
    PrintJsonResult(appDir, root, results, ok);
  } else {
    const size_t width = ReportWidth();
    const std::vector<DemoServer::Request> requests = server.Requests();
    std::printf("CommonMethodLib demo, component %s\n", kComponent);
    std::printf("  application directory  %s\n  data root              %s\n", appDir.c_str(),
                root.c_str());
    std::fputs(CompactTree(root, width).c_str(), stdout);
    Section("Direct-path bodies received (" + settings["KORVEX_USAGE_URL"] + ")");
    std::fputs(RequestsBlock(requests, "/usage").c_str(), stdout);
    Section("Cloud-path bodies received (" + settings["KORVEX_CLOUD_UPLOAD_URL"] + ")");
    std::fputs(RequestsBlock(requests, "/cloud").c_str(), stdout);
    Section("Token requests (" + settings["KORVEX_CLOUD_TOKEN_URL"] + ")");
    std::fputs(RequestsBlock(requests, "/token").c_str(), stdout);
    const std::string logFile = paths.logPath() + kComponent + ".txt";
    const bool verbose = args.Has("verbose");
    Section(std::string(verbose ? "Log " : "Last log records of ") + logFile +
            (verbose ? "" : " (--verbose: all)"));
    std::fputs(LogTail(ReadWholeFile(logFile), verbose ? 0 : 6, width).c_str(), stdout);
    Section("Result");
    for (const PathResult& r : results) std::fputs(Summary(r).c_str(), stdout);
    std::printf("  %s\n", ok ? "every event arrived" : "some events did not arrive");
  }
  if (!sandbox.empty() && !args.Has("keep")) {
    fs::remove_all(sandbox, ec);
  } else if (!json) {
    std::printf("  sandbox kept at %s\n", appDir.c_str());
  }
  return ok ? 0 : 1;
}

}  // namespace cml
