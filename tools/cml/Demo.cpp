// cml demo: the library's whole job in a sandbox. The parent process builds
// the application directory, runs init, serves a loopback collector and token
// service and reports; the events are posted by child processes (one for the
// direct path, one for the cloud path), because a process settles its region
// once and keeps it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Base/Log.h"
#include "Base/StringUtil.h"
#include "Commands.h"
#include "DemoFiles.h"
#include "DemoPath.h"
#include "DemoReport.h"
#include "EventUpload/EventUploadMgr.h"
#include "EventUpload/UploadOutcome.h"
#include "Output.h"
#include "Platform.h"
#include "UploadWatch.h"
#include "UserDataPath/UserDataPath.h"

namespace cml {

namespace {

namespace fs = std::filesystem;
using Attributes = std::map<std::string, std::string>;

// The parent and its clients must pass init the same name: the clients log under it, and the
// parent later reads logPath() + "ClientDemo" + ".txt" for its report.
const char kComponent[] = "ClientDemo";

// One uploadEvent call: the key and the attributes posted with it.
struct DemoEvent {
  comm_methodlib::enumKeyType key;
  Attributes attributes;
};

// The client builds this list to post it and the parent builds it again to know what to expect, so
// it must come out the same in both processes. The login event has no attributes and still counts
// as one body.
std::vector<DemoEvent> DirectEvents() {
  return {
      {comm_methodlib::KEY_CLIENT_BASIC_INFORMATION,
       {{"clientVersion", "5.8.0"}, {"language", "en-US"}, {"os", "Debian GNU/Linux 12"}}},
      {comm_methodlib::KEY_CLIENT_STARTUP_EFFICIENCY, {{"coldStartMs", "1840"}}},
      {comm_methodlib::KEY_USER_LOGIN, {}},
  };
}

// Like DirectEvents, built in both processes. The second event needs its 13 attributes to exceed
// one batch, so that splitting is exercised too.
std::vector<DemoEvent> CloudEvents() {
  Attributes upgrade;
  for (int i = 1; i <= 13; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "device%02d", i);
    // Devices 4, 8 and 12 come out "failed", the other ten "upgraded".
    upgrade[name] = i % 4 == 0 ? "failed" : "upgraded";
  }
  return {
      {comm_methodlib::KEY_MAIN_VIEW, {{"layout", "2x2"}, {"openWindows", "4"}, {"tour", "off"}}},
      {comm_methodlib::KEY_DEVICE_UPGRADE, upgrade},  // above one batch: two bodies
  };
}

// The number of HTTP bodies the events turn into, used by the client as the count to wait for and
// by the parent as the count to receive. A direct event is one body, so DirectEvents gives 3; a
// cloud event is split by its number of attributes.
size_t BodiesOf(const std::vector<DemoEvent>& events, bool cloud) {
  size_t n = 0;
  for (const DemoEvent& e : events) {
    n += cloud ? comm_methodlib::CloudBodiesOf(e.attributes.size()) : 1;
  }
  return n;
}

// A file that is already there is kept, so a run with --app-dir does not overwrite the setup file
// or logging template in DIR.
void WriteIfMissing(const std::string& path, const char* content) {
  if (fs::exists(path)) return;
  std::ofstream out(path, std::ios::binary);
  out << content;
}

void Section(const std::string& title) { std::printf("\n== %s\n", title.c_str()); }

// The caller's settings would send the demo's events elsewhere or put its
// data outside the sandbox (SYSTEMDRIVE and USERPROFILE pick the public
// folder rule); the demo makes its own, and its children inherit the rest.
void ForgetCallerSettings() {
  for (const std::string& name : platform::EnvironmentNames()) {
    const std::string canonical = platform::CanonicalEnvName(name);
    if (canonical.compare(0, 7, "KORVEX_") == 0 || canonical == "SYSTEMDRIVE" || canonical == "USERPROFILE") {
      platform::UnsetEnv(name);
    }
  }
}

struct DemoOptions {
  std::string appDir;
  bool create = false;
  bool keep = false;
  bool verbose = false;
  bool json = false;
};

// The arguments SpawnClient passes; phase is "direct" or "cloud", which the option's check
// enforces.
struct ClientOptions {
  std::string appDir;
  std::string phase;
};

// The child side: init against the sandbox, log to the component's file, post
// one path's events and wait for their outcomes.
int RunDemoClient(const ClientOptions& o) {
  const bool cloud = o.phase == "cloud";
  comm_methodlib::CUserDataPath& paths = Base::CSingleton<comm_methodlib::CUserDataPath>::Instance();
  if (!paths.init(o.appDir, kComponent, -1, -1)) {
    return Fail("demo-client", false, kExitFailed, "init failed");
  }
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
  std::printf("%zu of %zu bodies delivered%s\n", delivered, wanted, done ? "" : " before the client's 60 s wait ended");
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

int RunDemo(const DemoOptions& o) {
  const bool json = o.json;
  ForgetCallerSettings();
  std::map<std::string, std::string> settings;

  std::string sandbox;
  std::string appDir = o.appDir;
  if (appDir.empty()) {
    sandbox = platform::MakeTempDirectory("cml-demo");
    if (sandbox.empty()) {
      return Fail("demo", json, kExitFailed, "cannot create a temporary folder");
    }
    appDir = sandbox + "/Korvex 5800/Client/";  // the root: two levels above, in the sandbox
  } else {
    std::error_code exists;
    if (!o.create && !fs::is_directory(appDir, exists)) {
      return Fail("demo", json, kExitUsage, "no such application directory '" + appDir + "' (--create makes it)");
    }
    // Two levels above DIR would be outside it.
    appDir = WithSlash(fs::absolute(appDir).lexically_normal().string());
    settings["KORVEX_DATA_ROOT"] = appDir + "UserData/";
    platform::SetEnv("KORVEX_DATA_ROOT", settings["KORVEX_DATA_ROOT"]);
  }
  std::error_code ec;
  fs::create_directories(appDir + "maintain", ec);
  if (ec) {
    return Fail("demo", json, kExitFailed, "cannot create " + appDir + "maintain: " + ec.message());
  }
  WriteIfMissing(appDir + "maintain/Setup.xml.benchmark", kDemoSetupXml);
  WriteIfMissing(appDir + "maintain/log4cxx.properties.benchmark", kDemoLogTemplate);

  comm_methodlib::CUserDataPath& paths = Base::CSingleton<comm_methodlib::CUserDataPath>::Instance();
  if (!paths.init(appDir, kComponent, -1, -1)) {
    return Fail("demo", json, kExitFailed, "init failed for " + appDir);
  }
  const std::string root = paths.rootPath();

  // Loopback services with fresh credentials.
  settings["KORVEX_CLOUD_APP_KEY"] = Base::GuidUtil::CreateGuid();
  settings["KORVEX_CLOUD_APP_SECRET"] = Base::GuidUtil::CreateGuid();
  DemoServer server(settings["KORVEX_CLOUD_APP_KEY"], settings["KORVEX_CLOUD_APP_SECRET"]);
  if (!server.Start()) {
    return Fail("demo", json, kExitFailed, "cannot bind a loopback port for the demo services");
  }
  settings["KORVEX_USAGE_URL"] = server.BaseUrl() + "/usage";
  settings["KORVEX_CLOUD_UPLOAD_URL"] = server.BaseUrl() + "/cloud";
  settings["KORVEX_CLOUD_TOKEN_URL"] = server.BaseUrl() + "/token";
  settings["KORVEX_USAGE_DATASOURCE_ID"] = Base::GuidUtil::CreateGuid().substr(0, 16);

  std::vector<PathResult> results(2);
  results[0].name = "direct";
  results[0].route = "/usage";
  results[0].region = 0;
  results[0].events = DirectEvents().size();
  results[0].expected = BodiesOf(DirectEvents(), false);
  results[1].name = "cloud";
  results[1].route = "/cloud";
  results[1].region = 7;
  results[1].events = CloudEvents().size();
  results[1].expected = BodiesOf(CloudEvents(), true);
  std::fprintf(stderr, "posting %zu events on the direct path and %zu on the cloud path\n", results[0].events,
               results[1].events);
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
    std::printf("  application directory  %s\n  data root              %s\n", appDir.c_str(), root.c_str());
    std::fputs(CompactTree(root, width).c_str(), stdout);
    Section("Direct-path bodies received (" + settings["KORVEX_USAGE_URL"] + ")");
    std::fputs(RequestsBlock(requests, "/usage").c_str(), stdout);
    Section("Cloud-path bodies received (" + settings["KORVEX_CLOUD_UPLOAD_URL"] + ")");
    std::fputs(RequestsBlock(requests, "/cloud").c_str(), stdout);
    Section("Token requests (" + settings["KORVEX_CLOUD_TOKEN_URL"] + ")");
    std::fputs(RequestsBlock(requests, "/token").c_str(), stdout);
    const std::string logFile = paths.logPath() + kComponent + ".txt";
    const bool verbose = o.verbose;
    Section(std::string(verbose ? "Log " : "Last log records of ") + logFile + (verbose ? "" : " (--verbose: all)"));
    std::fputs(LogTail(ReadWholeFile(logFile), verbose ? 0 : 6, width).c_str(), stdout);
    Section("Result");
    for (const PathResult& r : results) std::fputs(Summary(r).c_str(), stdout);
    std::printf("  %s\n", ok ? "every event arrived" : "some events did not arrive");
  }
  if (!sandbox.empty() && !o.keep) {
    fs::remove_all(sandbox, ec);
  } else if (!json) {
    std::printf("  sandbox kept at %s\n", appDir.c_str());
  }
  return ok ? kExitOk : kExitFailed;
}

}  // namespace

Command AddDemo(CLI::App& cml) {
  auto o = std::make_shared<DemoOptions>();
  CLI::App* app = cml.add_subcommand("demo", "The whole job in a sandbox: data tree, logging, uploads on both paths.");
  app->add_option("--app-dir", o->appDir,
                  "use DIR as the application directory; the data root is then\n"
                  "DIR/UserData/, so that nothing is written outside DIR")
      ->type_name("DIR");
  app->add_flag("--create", o->create, "make DIR (and its parents) when it is missing");
  app->add_flag("--keep", o->keep, "leave the temporary folder in place");
  app->add_flag("--verbose", o->verbose, "print the component's whole log instead of its last records");
  app->add_flag("--json", o->json, "print the per-path outcome as one JSON object");
  app->footer(
      "Builds a sandbox application directory (a fresh temporary folder, or DIR)\n"
      "with a setup file and a logging template, runs init, configures logging,\n"
      "starts a loopback usage collector and token service, posts events on the\n"
      "direct and the cloud path and prints a report: the data tree, every body\n"
      "received (once each), the token requests, the last records of the\n"
      "component's log and, per path, the events sent, the bodies expected and\n"
      "received and why any did not arrive. The caller's KORVEX_* settings are\n"
      "ignored: the demo uses its own.\n"
      "Exit status 0 when every event arrived, 1 otherwise, 2 for a usage error\n"
      "or a missing DIR without --create.");
  return {app, [o] { return RunDemo(*o); }};
}

Command AddDemoClient(CLI::App& cml) {
  auto o = std::make_shared<ClientOptions>();
  CLI::App* app = cml.add_subcommand("demo-client", "one path of the demo, in a child process");
  app->group("");  // not listed in the help
  app->add_option("--app-dir", o->appDir)->required();
  // The two accepted words must match the path names RunDemo sets, as RunPath passes those on as
  // the phase.
  app->add_option("--phase", o->phase)->required()->check(CLI::IsMember({"direct", "cloud"}));
  return {app, [o] { return RunDemoClient(*o); }};
}

}  // namespace cml
